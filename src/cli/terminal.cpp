#include "cli/terminal.h"

#include <cstdio>
#include <cstdlib>

#include "diag/diag.h"
#include "diag/readable.h"
#include "diag/shiftjis.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <langinfo.h>
#include <unistd.h>
#endif

namespace mmlscribe {

namespace {

// Written by setupdiagnostics and read without a lock, so the setup belongs before other threads
// can write diagnostics.
errorterminal decided;

bool equalsignoringcase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void writebytes(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

#ifndef _WIN32
// The first of the variables that is set and not empty, as the C library
// takes them.
std::string_view localevariable(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const char *value = std::getenv(name);
        // The view points into the environment and holds only while that variable stays unchanged.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// The character set of a locale name such as en_US.UTF-8 or ja_JP.utf8@euro.
std::string_view charsetofname(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    std::string_view charset = name.substr(dot + 1);
    return charset.substr(0, charset.find('@'));
}

// The character set of the user's locale. The locale is taken for a moment
// and the C locale put back, so that nothing else the program does (the
// switches' numbers) depends on it. A locale that is not installed still
// names its character set.
std::string localecharset() {
    std::string charset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char *codeset = nl_langinfo(CODESET);
        // Copied before the next setlocale, which may overwrite the string that nl_langinfo
        // returned.
        if (codeset != nullptr) charset = codeset;
        std::setlocale(LC_CTYPE, "C");
    } else {
        charset = charsetofname(localevariable({"LC_ALL", "LC_CTYPE", "LANG"}));
    }
    return charset;
}
#endif

// The characters a terminal acts on rather than shows: C0 controls but the
// line end, DEL, and C1 controls (as code points).
bool iscontrol(char32_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F); }

void appendescape(std::string &out, char32_t c) {
    constexpr char digits[] = "0123456789abcdef";
    out.append("\\x");
    out.push_back(digits[(c >> 4) & 0xF]);
    out.push_back(digits[c & 0xF]);
}

// Bytes as they are but for C0 controls (not the line end) and DEL: the
// stored Shift_JIS text never holds them (its second bytes are 0x40 or
// more), and neither does the text of any character of an ANSI code page.
void appendbytesshown(std::string &out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && iscontrol(byte))
            appendescape(out, byte);
        else
            out.push_back(c);
    }
}

// Given text on a UTF-8 terminal: as bytes, with C1 controls (their UTF-8
// form, 0xC2 0x80 to 0xC2 0x9F) escaped as well.
void appendutf8shown(std::string &out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            appendescape(out, next);
            ++i;
        } else if (byte < 0x80 && iscontrol(byte)) {
            appendescape(out, byte);
        } else {
            out.push_back(bytes[i]);
        }
    }
}

} // namespace

std::string terminaltext(std::string_view message, const errorterminal &how) {
    std::string text;
    for (const diagnosticpiece &piece : readablepieces(message, how.english)) {
        if (how.how != errorterminal::encoding::utf8) {
            appendbytesshown(text, piece.text);
        } else if (piece.kind != piecekind::stored) {
            appendutf8shown(text, piece.text);
        } else {
            for (char32_t point : fromshiftjis(piece.text)) {
                if (iscontrol(point))
                    appendescape(text, point);
                else
                    appendutf8(text, point);
            }
        }
    }
    return text;
}

errorterminal errorterminalof(bool terminal, std::string_view charset, std::string_view messageslocale) {
    errorterminal result;
    if (!terminal) return result;
    result.terminal = true;
    if (equalsignoringcase(charset, "UTF-8") || equalsignoringcase(charset, "utf8"))
        result.how = errorterminal::encoding::utf8;
    result.english = !(messageslocale.size() >= 2 && equalsignoringcase(messageslocale.substr(0, 2), "ja") &&
                       (messageslocale.size() == 2 || messageslocale[2] == '_' || messageslocale[2] == '.' ||
                        messageslocale[2] == '@'));
    return result;
}

#ifdef _WIN32
errorterminal errorterminalnow() {
    errorterminal result;
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) == 0) return result;
    result.terminal = true;
    result.how = errorterminal::encoding::console;
    result.english = PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_JAPANESE;
    return result;
}

std::wstring consoletext(std::string_view message, bool english) {
    std::u16string text;
    for (const diagnosticpiece &piece : readablepieces(message, english)) {
        if (piece.kind == piecekind::stored) {
            for (char32_t point : fromshiftjis(piece.text))
                appendutf16(text, point);
            continue;
        }
        if (piece.text.empty()) continue;
        const int size = static_cast<int>(piece.text.size());
        const int wide = MultiByteToWideChar(CP_ACP, 0, piece.text.data(), size, nullptr, 0);
        if (wide <= 0) continue;
        std::wstring converted(static_cast<std::size_t>(wide), L'\0');
        MultiByteToWideChar(CP_ACP, 0, piece.text.data(), size, converted.data(), wide);
        for (wchar_t unit : converted)
            text.push_back(static_cast<char16_t>(unit));
    }
    std::wstring shown;
    for (char16_t unit : text) {
        if (!iscontrol(unit)) {
            shown.push_back(static_cast<wchar_t>(unit));
            continue;
        }
        std::string escaped;
        appendescape(escaped, unit);
        shown.append(escaped.begin(), escaped.end());
    }
    return shown;
}
#else
errorterminal errorterminalnow() {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal) return errorterminal{};
    return errorterminalof(terminal, localecharset(), localevariable({"LC_ALL", "LC_MESSAGES", "LANG"}));
}
#endif

void setupdiagnostics() {
    decided = errorterminalnow();
    if (decided.terminal) setdiagnosticwriter(writediagnostic);
}

namespace {

void writeasdecided(std::string_view message) {
    switch (decided.how) {
    case errorterminal::encoding::bytes:
        // Into a pipe or a file exactly as stored; on a terminal the stored
        // bytes as they are, each message with its English where it has it.
        if (!decided.terminal)
            writebytes(message);
        else
            writebytes(terminaltext(message, decided));
        return;
    case errorterminal::encoding::utf8:
        writebytes(terminaltext(message, decided));
        return;
    case errorterminal::encoding::console:
#ifdef _WIN32
    {
        std::fflush(stderr);
        const std::wstring text = consoletext(message, decided.english);
        HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        std::size_t done = 0;
        while (done < text.size()) {
            const DWORD count = static_cast<DWORD>(text.size() - done > 16384 ? 16384 : text.size() - done);
            DWORD written = 0;
            if (WriteConsoleW(handle, text.data() + done, count, &written, nullptr) == 0 || written == 0)
                break;
            done += written;
        }
        if (done == 0 && !text.empty()) writebytes(message); // a console that takes no text: the bytes
        return;
    }
#else
        writebytes(message);
        return;
#endif
    }
}

} // namespace

// Each branch of writeasdecided converts the whole message before it writes any of it, so the
// fallback after an exception does not repeat a part already shown.
void writediagnostic(std::string_view message) {
    try {
        writeasdecided(message);
    } catch (...) {
        // No memory to convert it: the bytes as they are.
        writebytes(message);
    }
}

} // namespace mmlscribe

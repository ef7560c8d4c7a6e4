@echo off
rem Drop MIDI files and folders on this file: each is converted beside its
rem input (mmlscribe.exe /B), and the window stays open on the summary until
rem a key is pressed. With other switches: make a shortcut to this file and
rem put the switches after its name in the shortcut's Target, for example
rem   "C:\mmlscribe\mmlscribe-drop.cmd" /V /Q
rem then drop the files on the shortcut.
setlocal EnableExtensions DisableDelayedExpansion
set "mmlscribe=%~dp0mmlscribe.exe"
set "me=%~nx0"
setlocal EnableDelayedExpansion
rem Explorer quotes a dropped name only when it has a blank, so a name with
rem "&" in it would be cut into commands by %*. Dropped, this file runs as
rem   cmd.exe /c ""C:\...\mmlscribe-drop.cmd" names..."
rem and the names are taken from that line as it is: a variable expanded
rem late is passed on, never read as commands.
set "line=!cmdcmdline!"
set "names="
if defined line set "names=!line:*%me%=!"
if defined names if not "!names!"=="!line!" (
  "!mmlscribe!" /B !names:~1,-1!
  goto :done
)
rem Started from a prompt, whose own shell has already read the names.
endlocal
"%mmlscribe%" /B %*
:done
set "status=%errorlevel%"
echo.
pause
exit /b %status%

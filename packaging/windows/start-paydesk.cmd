@echo off
rem Starts paydesk.exe from this folder, for a double-click. The first time, it makes config.ini
rem from config.sample.ini; an existing config.ini is never touched. When paydesk stops, the window
rem stays open until a key is pressed, so that the reason can be read.
setlocal
rem pushd, unlike cd, also enters a folder on a network share (through a drive letter of its own).
pushd "%~dp0"
title paydesk
if exist "config.ini" goto start
if not exist "config.sample.ini" goto start
copy "config.sample.ini" "config.ini" >nul
echo config.ini was made from config.sample.ini: paydesk now starts on its demo appid and appkey.
echo Put the ones that the payment platform gave you into config.ini (Notepad, save as UTF-8), then
echo close this window and start paydesk again.
echo.
:start
"%~dp0paydesk.exe"
set "status=%errorlevel%"
echo.
echo paydesk has stopped, exit status %status%. The lines above say why.
pause
exit /b %status%

@echo off
rem Runs in the temporary folder, which is removed after it has ended.
rem It writes its report where it outlives the folder.
echo Tovrel disk checker ran in %CD% from %sfxname%> "%TEMP%\tovrel-checker.log"
dir /s >> "%TEMP%\tovrel-checker.log"

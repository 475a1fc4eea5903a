@echo off
rem Runs after the files are in place; the current folder is the destination.
rem Arguments: whatever followed the installer on its command line (for example /s).
echo Tovrel Notes 2.1 installed in %CD% (arguments: %*)> installed.log

$ wrap16 --version
wrap16 @PROJECT_VERSION@
$ wrap16 extra --version --help; echo $?
wrap16 @PROJECT_VERSION@
0

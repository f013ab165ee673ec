# The engine's objects: the rules come from configure.js (objects.mk).
CC = clang
.PHONY: objects
objects: $(PHP_OBJECTS) $(CLI_OBJECTS) $(CGI_OBJECTS)

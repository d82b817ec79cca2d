#include <string>
#include <vector>

#include "app/console.h"
#include "os/path.h"

// Every program's executable is this file, built with MENDRITE_ENTRY naming its run.
int MENDRITE_ENTRY(int argc, char** argv);

// wmain: the command line in UTF-16, so that no name is lost to the ANSI code page. The
// run gets it in UTF-8, the form in which the program keeps every path.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(from_wide(argv[i]));
    // Windows programs show their usage for /?, which names no file there.
    for (int i = 1; i < argc; ++i)
        if (arguments[i] == "/?") arguments[i] = "-h";
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return finish_output(MENDRITE_ENTRY(argc, pointers.data()));
}

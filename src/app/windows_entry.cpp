/*
 * Converts the wide arguments to UTF-8 strings, which stay alive in this frame until the called
 * function returns.
 */
#include "app/windows_entry.h"

#include <string>
#include <vector>

#include "os/path.h"

int run_with_utf8_arguments(int argc, wchar_t** argv, int (*run)(int argc, char** argv)) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(from_wide(argv[i]));
    // Windows programs show their usage for /?, which names no file there.
    for (int i = 1; i < argc; ++i)
        if (arguments[i] == "/?") arguments[i] = "-h";
    // Pointers are taken only after the last string is stored or reassigned, since either could
    // move the characters.
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return run(argc, pointers.data());
}

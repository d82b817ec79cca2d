#pragma once

// The parallel tail walk held to the serial one: the same run, once with each, must end
// with the same status, print the same and leave the same files.

#include <map>
#include <ostream>
#include <string>

#include "apply/tail.h"
#include "fixtures.h"

// What one run left: its exit status, its standard output and the files of its folder.
struct RunOutcome {
    int status = -1;
    std::string out;
    std::map<std::string, Bytes> files;
};

bool operator==(const RunOutcome& a, const RunOutcome& b);
std::ostream& operator<<(std::ostream& os, const RunOutcome& o);

// The files in `dir` by name, all but `except`.
std::map<std::string, Bytes> files_in(const std::string& dir, const std::string& except = "");

// The serial walk alone.
TailSettings serial_walk();

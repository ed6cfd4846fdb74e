// --exe: a PS-X EXE run straight from RAM through the interpreter.
#pragma once
#include <filesystem>

// 0 when the program ran and its result block reports a pass; 1 otherwise.
int host_exe_show_and_run(const std::filesystem::path& path);

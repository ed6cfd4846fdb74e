// --exe: a PS-X EXE run straight from RAM through the interpreter.
#pragma once
#include <filesystem>

#include <string>

// 0 when the program ran and its result block reports a pass; 1 otherwise.
// With a BIOS image (--bios) of a known console model, the program runs on
// that BIOS's module backend with the image in the ROM; `root` is the
// program's folder (the toolchain beside it, the module cache under it).
int host_exe_show_and_run(const std::filesystem::path& path, const std::string& bios = std::string(),
                          const std::string& root = std::string());

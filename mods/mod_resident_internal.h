// The resident records shared by the builder and the readers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_resident.h"

// One per distinct (title, format), in the order of first use; never removed.
struct ResidentRecord {
  std::string title, format, state, error, path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};

std::vector<ResidentRecord>& resident_records();

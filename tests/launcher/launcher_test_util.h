// Shared by the launcher tests: JSON text into a tree, failing the test
// (with the reader's message) when it does not parse.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "launcher/kxl_json.h"

inline kxl::Json doc(const std::string& text) {
  kxl::Json v;
  std::string err;
  EXPECT_TRUE(kxl::parse_json(text, &v, &err)) << text << ": " << err;
  return v;
}

// The running match's queries (see psx_match.h).
#include "runtime/core/psx_match.h"

PsxMatchQueries g_psx_match = {};

void psx_match_set(const PsxMatchQueries* queries) { g_psx_match = queries ? *queries : PsxMatchQueries{}; }

// Where a snapshot taken at a safe point resumes: the choice that save
// slots and rewind share. The candidates, in order: the interpreter's
// latched resume PC, the check's PC (`hint`), the CPU record's resume PC,
// the compiled latch, the last check's PC, the rollback engine's last
// block and r31; the first that is non-zero, word-aligned, dispatchable and
// no exception vector wins. It is usable only when something vouches for
// it (the check's PC was given, or it is the CPU record's or the latch's
// own) and a snapshot there is safe now. Not for use outside state/.
#pragma once
#include <cstdint>

struct CPUState;

struct StateResumeCandidates {
  int site;  // the latched context's site code, 0 when none
  uint32_t latched, hint, cpu, compiled, last, sticky, ra;
};

StateResumeCandidates state_resume_candidates(const CPUState* cpu, uint32_t hint);
// The first acceptable candidate, 0 when there is none.
uint32_t state_resume_first(const StateResumeCandidates& c);
bool state_resume_usable(const StateResumeCandidates& c, uint32_t pc);

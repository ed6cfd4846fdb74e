// The owner module of the planted stand-in (standin_check_test.cpp): it is
// linked, but it does not define the symbol the stand-in stands in for, as
// when an owner lands under another name and the stand-in quietly survives.
int planted_owner_anchor() { return 7; }

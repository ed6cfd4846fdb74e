// The owner module of the planted stand-ins (standin_check_test.cpp): it is
// linked, but it does not define the symbol one stand-in stands in for, as
// when an owner lands under another name and the stand-in quietly survives;
// and it defines the other with different parameters, as when the caller and
// the owner declare a function apart.
int planted_owner_anchor() { return 7; }
int planted_draw(const double v[3][8], int n) { return n + int(v[0][0]); }

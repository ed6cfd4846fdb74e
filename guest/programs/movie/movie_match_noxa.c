/* The movie disc of a netplay match, its stream read without XA audio. */
#define MOVIE_MATCH 1
#define MOVIE_NO_XA 1
#include "movie.c"

/* The movie disc of a netplay match: the movie player with its scene. */
#define MOVIE_MATCH 1
#include "movie.c"

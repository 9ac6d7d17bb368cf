/* The stand-in game of the stand-in builds: proves the launcher started it, then exits. */
#include <stdio.h>

#ifndef BUILD_NAME
#define BUILD_NAME "unknown"
#endif

int main(void) {
  printf("Sub Rosa stand-in build %s: started by the launcher, nothing to play here.\n", BUILD_NAME);
  return 0;
}

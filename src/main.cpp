/*
 * Hands the whole process to vorn::run, which exits itself, never returning.
 */
#include "lib.hpp"

int main(int argc, char** argv) { vorn::run(argc, argv); }

#include "lib.hpp"

int main() { vorn::run(); }

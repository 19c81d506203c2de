/*
 * Hands the whole run to start, which never returns here.
 */
#include "run_table.h"

int main() { start(); }

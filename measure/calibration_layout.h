// Dependent adds per round of the calibration chain; shared by the assembly and the C++ side.
#pragma once
#define ADD_CHAIN_BODY 1000

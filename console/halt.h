#pragma once
// The end of every failure path: an endless branch to itself.
extern "C" [[noreturn]] void halt();

#pragma once
// The loader's console texts, written once: run_loader.cpp prints them, and
// the board simulator awaits two of them ("Decompressing kernel... ", then
// "done!\n") to measure the decoding between them.
//
// They stay in an unnamed namespace under these names: each file that includes
// them has its own copy, and the loader's object names each text's section
// after its name there.

namespace {

constexpr char banner_first_line[] = "\n\nTervane kernel loader for AR7XXX/AR9XXX\n";
constexpr char banner_second_line[] = "Big-endian MIPS32r2, LZMA-alone kernel payload\n";
constexpr char payload_too_short[] = "LZMA stream shorter than its header!\n";
constexpr char properties_rejected[] = "Incorrect LZMA stream properties!\n";
constexpr char size_rejected[] = "Incorrect kernel size in LZMA header!\n";
constexpr char decompressing[] = "Decompressing kernel... ";
constexpr char done[] = "done!\n";
constexpr char failed[] = "failed, ";
constexpr char data_error[] = "data error!\n";
constexpr char system_halted[] = "\nSystem halted!\n";
constexpr char starting_kernel[] = "Starting kernel at %08x...\n\n";

}  // namespace

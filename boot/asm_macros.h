#pragma once
// Routine brackets for the loader's assembly: each routine is global, typed as a
// function and sized, so that nm and objdump show its true bounds.

#ifdef __ASSEMBLER__

#define LEAF(name)              \
    .globl name;                \
    .type name, @function;      \
    .ent name;                  \
name:

#define END(name)               \
    .end name;                  \
    .size name, . - name

#endif

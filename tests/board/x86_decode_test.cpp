// The board's one x86 decoder: every encoding the MMIO trap, the plain-move emulation and the
// run after a trapped store work with, in the width this program is built for, and the
// encodings they refuse. Lengths, sizes and immediates are the processor manual's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "x86_decode.h"
#include "x86_move.h"

namespace {

using board::x86::Decode;
using board::x86::Instruction;
using board::x86::IsPlainMove;
using board::x86::kLongMode;
using board::x86::MemoryAccess;
using board::x86::Operation;

enum class Width : uint8_t { Both, Only32, Only64 };

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Width width;
    Operation op;
    MemoryAccess access;
    uint32_t size;          // r/m operand
    uint32_t registerSize;  // ModRM.reg operand
    uint32_t length;
    int reg;
    int rm;
    uint64_t immediate;
    bool plainMove;
};

constexpr auto kNone = MemoryAccess::None;
constexpr auto kLoad = MemoryAccess::Load;
constexpr auto kStore = MemoryAccess::Store;
constexpr auto kBoth = Width::Both;
constexpr auto k32 = Width::Only32;
constexpr auto k64 = Width::Only64;
using enum Operation;

// An encoding the board does not emulate: only the operation is looked at.
Case Refused(const char* what, std::vector<uint8_t> bytes, Width width = kBoth) {
    return {what, std::move(bytes), width, Unknown, kNone, 0, 0, 0, 0, 0, 0, false};
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // what                            bytes                                  width op             memory size reg  len reg rm  immediate             plain
        // mov between a register and memory
        {"mov [ecx], al",                  {0x88, 0x01},                          kBoth, Move,          kStore, 1, 1,  2, 0, 0,  0,                    true},
        {"mov [esp+8], eax",               {0x89, 0x44, 0x24, 0x08},              kBoth, Move,          kStore, 4, 4,  4, 0, 0,  0,                    true},
        {"mov [ecx], ax",                  {0x66, 0x89, 0x01},                    kBoth, Move,          kStore, 2, 2,  3, 0, 0,  0,                    true},
        {"mov [rcx], rax",                 {0x48, 0x89, 0x01},                    k64,   Move,          kStore, 8, 8,  3, 0, 0,  0,                    true},
        {"mov [rax], sil",                 {0x40, 0x88, 0x30},                    k64,   Move,          kStore, 1, 1,  3, 6, 0,  0,                    true},
        {"mov [r8], r9b",                  {0x45, 0x88, 0x08},                    k64,   Move,          kStore, 1, 1,  3, 9, 0,  0,                    true},
        {"mov ah, [ecx+0x10]",             {0x8A, 0x61, 0x10},                    kBoth, Move,          kLoad,  1, 1,  3, 4, 0,  0,                    true},
        {"mov eax, [disp32]",              {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12},  kBoth, Move,          kLoad,  4, 4,  6, 0, 0,  0,                    true},
        {"mov eax, [ecx*4+0x1000]",        {0x8B, 0x04, 0x8D, 0x00, 0x10, 0x00, 0x00}, kBoth, Move,     kLoad,  4, 4,  7, 0, 0,  0,                    true},
        {"mov [esp+0x100], edx",           {0x89, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00}, kBoth, Move,     kStore, 4, 4,  7, 2, 0,  0,                    true},
        {"mov fs:[ecx], eax",              {0x64, 0x89, 0x01},                    kBoth, Move,          kStore, 4, 4,  3, 0, 0,  0,                    true},
        {"mov [ecx], esp",                 {0x89, 0x21},                          k64,   Move,          kStore, 4, 4,  2, 4, 0,  0,                    true},
        {"mov [ecx], esp (32-bit)",        {0x89, 0x21},                          k32,   Move,          kStore, 4, 4,  2, 4, 0,  0,                    false},
        {"mov [ecx], ah (32-bit)",         {0x88, 0x21},                          k32,   Move,          kStore, 1, 1,  2, 4, 0,  0,                    true},
        {"lock mov [ecx], eax",            {0xF0, 0x89, 0x01},                    kBoth, Move,          kStore, 4, 4,  3, 0, 0,  0,                    false},
        {"rep mov [ecx], eax",             {0xF3, 0x89, 0x01},                    kBoth, Move,          kStore, 4, 4,  3, 0, 0,  0,                    false},
        {"mov ecx, eax",                   {0x89, 0xC1},                          kBoth, Move,          kNone,  4, 4,  2, 0, 1,  0,                    false},
        {"mov eax, ecx",                   {0x8B, 0xC1},                          kBoth, Move,          kNone,  4, 4,  2, 0, 1,  0,                    false},
        // mov with an immediate
        {"mov byte [eax], 0x5A",           {0xC6, 0x00, 0x5A},                    kBoth, MoveImmediate, kStore, 1, 1,  3, 0, 0,  0x5A,                 true},
        {"mov dword [eax+4], 0x12345678",  {0xC7, 0x40, 0x04, 0x78, 0x56, 0x34, 0x12}, kBoth, MoveImmediate, kStore, 4, 4, 7, 0, 0, 0x12345678,       true},
        {"mov word [eax], 0x1234",         {0x66, 0xC7, 0x00, 0x34, 0x12},        kBoth, MoveImmediate, kStore, 2, 2,  5, 0, 0,  0x1234,               true},
        {"mov qword [rax], -1",            {0x48, 0xC7, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, k64, MoveImmediate, kStore, 8, 8, 7, 0, 0,  0xFFFFFFFFFFFFFFFF,   true},
        {"mov edx, 0x80000000",            {0xC7, 0xC2, 0x00, 0x00, 0x00, 0x80},  kBoth, MoveImmediate, kNone,  4, 4,  6, 0, 2,  0x80000000,           false},
        {"mov al, 0x7F",                   {0xB0, 0x7F},                          kBoth, MoveImmediate, kNone,  1, 1,  2, 0, 0,  0x7F,                 false},
        {"mov ecx, 0x12345678",            {0xB9, 0x78, 0x56, 0x34, 0x12},        kBoth, MoveImmediate, kNone,  4, 4,  5, 0, 1,  0x12345678,           false},
        {"mov cx, 0x1234",                 {0x66, 0xB9, 0x34, 0x12},              kBoth, MoveImmediate, kNone,  2, 2,  4, 0, 1,  0x1234,               false},
        {"mov rax, imm64",                 {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8},  k64,   MoveImmediate, kNone,  8, 8, 10, 0, 0,  0x0807060504030201,   false},
        {"mov r8d, 1",                     {0x41, 0xB8, 0x01, 0x00, 0x00, 0x00},  k64,   MoveImmediate, kNone,  4, 4,  6, 0, 8,  1,                    false},
        // movzx, movsx, movsxd
        {"movzx eax, byte [ecx]",          {0x0F, 0xB6, 0x01},                    kBoth, ZeroExtend,    kLoad,  1, 4,  3, 0, 0,  0,                    true},
        {"movzx edx, word [ecx]",          {0x0F, 0xB7, 0x11},                    kBoth, ZeroExtend,    kLoad,  2, 4,  3, 2, 0,  0,                    true},
        {"movsx eax, word [ecx+2]",        {0x0F, 0xBF, 0x41, 0x02},              kBoth, SignExtend,    kLoad,  2, 4,  4, 0, 0,  0,                    true},
        {"movsx rax, byte [rcx]",          {0x48, 0x0F, 0xBE, 0x01},              k64,   SignExtend,    kLoad,  1, 8,  4, 0, 0,  0,                    true},
        {"movzx esp, byte [ecx] (32-bit)", {0x0F, 0xB6, 0x21},                    k32,   ZeroExtend,    kLoad,  1, 4,  3, 4, 0,  0,                    false},
        {"movzx ecx, al",                  {0x0F, 0xB6, 0xC8},                    kBoth, ZeroExtend,    kNone,  1, 4,  3, 1, 0,  0,                    false},
        {"movsxd rax, dword [rcx]",        {0x48, 0x63, 0x01},                    k64,   Access,        kLoad,  4, 4,  3, 0, 0,  0,                    false},
        // moffs
        {"mov eax, [moffs32]",             {0xA1, 0x78, 0x56, 0x34, 0x12},        k32,   Access,        kLoad,  4, 4,  5, 0, 0,  0x12345678,           false},
        {"mov [moffs32], al",              {0xA2, 0x78, 0x56, 0x34, 0x12},        k32,   Access,        kStore, 1, 1,  5, 0, 0,  0x12345678,           false},
        {"mov eax, [moffs64]",             {0xA1, 1, 2, 3, 4, 5, 6, 7, 8},        k64,   Access,        kLoad,  4, 4,  9, 0, 0,  0x0807060504030201,   false},
        // cmovcc
        {"cmovbe ebx, edi",                {0x0F, 0x46, 0xDF},                    kBoth, MoveIf,        kNone,  4, 4,  3, 3, 7,  0,                    false},
        {"cmova r12d, eax",                {0x44, 0x0F, 0x47, 0xE0},              k64,   MoveIf,        kNone,  4, 4,  4, 12, 0, 0,                    false},
        {"cmovne ax, [ecx]",               {0x66, 0x0F, 0x45, 0x01},              kBoth, MoveIf,        kLoad,  2, 2,  4, 0, 0,  0,                    false},
        {"cmove rax, [rcx]",               {0x48, 0x0F, 0x44, 0x01},              k64,   MoveIf,        kLoad,  8, 8,  4, 0, 0,  0,                    false},
        // lea
        {"lea eax, [esp+0x10]",            {0x8D, 0x44, 0x24, 0x10},              kBoth, Lea,           kNone,  4, 4,  4, 0, 0,  0,                    false},
        {"lea rdx, [rip+0x100]",           {0x48, 0x8D, 0x15, 0x00, 0x01, 0x00, 0x00}, k64, Lea,        kNone,  8, 8,  7, 2, 0,  0,                    false},
        // add, or, and, sub, xor, cmp
        {"add eax, ecx",                   {0x01, 0xC8},                          kBoth, Alu,           kNone,  4, 4,  2, 1, 0,  0,                    false},
        {"sub ecx, edx",                   {0x2B, 0xCA},                          kBoth, Alu,           kNone,  4, 4,  2, 1, 2,  0,                    false},
        {"xor al, bl",                     {0x30, 0xD8},                          kBoth, Alu,           kNone,  1, 1,  2, 3, 0,  0,                    false},
        {"add [eax], ecx",                 {0x01, 0x08},                          kBoth, Alu,           kNone,  4, 4,  2, 1, 0,  0,                    false},
        {"add ecx, [esp+0x3c]",            {0x03, 0x4C, 0x24, 0x3C},              kBoth, Alu,           kLoad,  4, 4,  4, 1, 0,  0,                    false},
        {"or al, [ecx]",                   {0x0A, 0x01},                          kBoth, Alu,           kLoad,  1, 1,  2, 0, 0,  0,                    false},
        {"cmp [eax], ecx",                 {0x39, 0x08},                          kBoth, Alu,           kLoad,  4, 4,  2, 1, 0,  0,                    false},
        {"cmp cl, [eax]",                  {0x3A, 0x08},                          kBoth, Alu,           kLoad,  1, 1,  2, 1, 0,  0,                    false},
        {"cmp al, 5",                      {0x3C, 0x05},                          kBoth, Alu,           kNone,  1, 1,  2, 0, 0,  5,                    false},
        {"and eax, 0xFF",                  {0x25, 0xFF, 0x00, 0x00, 0x00},        kBoth, Alu,           kNone,  4, 4,  5, 0, 0,  0xFF,                 false},
        {"or ax, 0x8000",                  {0x66, 0x0D, 0x00, 0x80},              kBoth, Alu,           kNone,  2, 2,  4, 0, 0,  0x8000,               false},
        {"cmp byte [eax], 0x7F",           {0x80, 0x38, 0x7F},                    kBoth, Alu,           kLoad,  1, 1,  3, 7, 0,  0x7F,                 false},
        {"add ecx, 0x100",                 {0x81, 0xC1, 0x00, 0x01, 0x00, 0x00},  kBoth, Alu,           kNone,  4, 4,  6, 0, 1,  0x100,                false},
        {"and eax, -16",                   {0x83, 0xE0, 0xF0},                    kBoth, Alu,           kNone,  4, 4,  3, 4, 0,  0xFFFFFFFFFFFFFFF0,   false},
        {"cmp dword [eax+8], 1",           {0x83, 0x78, 0x08, 0x01},              kBoth, Alu,           kLoad,  4, 4,  4, 7, 0,  1,                    false},
        {"sub rsp, 0x28",                  {0x48, 0x83, 0xEC, 0x28},              k64,   Alu,           kNone,  8, 8,  4, 5, 4,  0x28,                 false},
        // test
        {"test al, al",                    {0x84, 0xC0},                          kBoth, Test,          kNone,  1, 1,  2, 0, 0,  0,                    false},
        {"test [eax], ecx",                {0x85, 0x08},                          kBoth, Test,          kLoad,  4, 4,  2, 1, 0,  0,                    false},
        {"test byte [eax], 1",             {0xF6, 0x00, 0x01},                    kBoth, Test,          kLoad,  1, 1,  3, 0, 0,  1,                    false},
        {"test dword [eax], 0x80000000",   {0xF7, 0x00, 0x00, 0x00, 0x00, 0x80},  kBoth, Test,          kLoad,  4, 4,  6, 0, 0,  0x80000000,           false},
        // shl, shr, sar
        {"shl eax, 4",                     {0xC1, 0xE0, 0x04},                    kBoth, Shift,         kNone,  4, 4,  3, 4, 0,  4,                    false},
        {"shr cl, 2",                      {0xC0, 0xE9, 0x02},                    kBoth, Shift,         kNone,  1, 1,  3, 5, 1,  2,                    false},
        {"sar eax, 1",                     {0xD1, 0xF8},                          kBoth, Shift,         kNone,  4, 4,  2, 7, 0,  1,                    false},
        // call
        {"call rel32",                     {0xE8, 0xFC, 0xFF, 0xFF, 0xFF},        kBoth, Call,          kNone,  4, 4,  5, 0, 0,  0xFFFFFFFFFFFFFFFC,   false},
        // x87
        {"fld dword [eax]",                {0xD9, 0x00},                          kBoth, Access,        kLoad,  4, 4,  2, 0, 0,  0,                    false},
        {"fstp dword [eax]",               {0xD9, 0x18},                          kBoth, Access,        kStore, 4, 4,  2, 3, 0,  0,                    false},
        {"fild dword [eax]",               {0xDB, 0x00},                          kBoth, Access,        kLoad,  4, 4,  2, 0, 0,  0,                    false},
        {"fistp dword [eax]",              {0xDB, 0x18},                          kBoth, Access,        kStore, 4, 4,  2, 3, 0,  0,                    false},
        {"fld qword [eax]",                {0xDD, 0x00},                          kBoth, Access,        kLoad,  8, 8,  2, 0, 0,  0,                    false},
        {"fst qword [eax]",                {0xDD, 0x10},                          kBoth, Access,        kStore, 8, 8,  2, 2, 0,  0,                    false},
        {"fild qword [eax]",               {0xDF, 0x28},                          kBoth, Access,        kLoad,  8, 8,  2, 5, 0,  0,                    false},
        {"fistp qword [eax]",              {0xDF, 0x38},                          kBoth, Access,        kStore, 8, 8,  2, 7, 0,  0,                    false},
        // SSE and MMX
        {"movss xmm0, [eax]",              {0xF3, 0x0F, 0x10, 0x00},              kBoth, Access,        kLoad,  4, 4,  4, 0, 0,  0,                    false},
        {"movsd [eax], xmm0",              {0xF2, 0x0F, 0x11, 0x00},              kBoth, Access,        kStore, 8, 8,  4, 0, 0,  0,                    false},
        {"movups xmm0, [eax]",             {0x0F, 0x10, 0x00},                    kBoth, Access,        kLoad,  16, 16, 3, 0, 0, 0,                    false},
        {"movupd [eax], xmm1",             {0x66, 0x0F, 0x11, 0x08},              kBoth, Access,        kStore, 16, 16, 4, 1, 0, 0,                    false},
        {"movlps xmm0, [eax]",             {0x0F, 0x12, 0x00},                    kBoth, Access,        kLoad,  8, 8,  3, 0, 0,  0,                    false},
        {"movlps [eax], xmm0",             {0x0F, 0x13, 0x00},                    kBoth, Access,        kStore, 8, 8,  3, 0, 0,  0,                    false},
        {"movaps xmm0, [eax]",             {0x0F, 0x28, 0x00},                    kBoth, Access,        kLoad,  16, 16, 3, 0, 0, 0,                    false},
        {"movaps [eax], xmm0",             {0x0F, 0x29, 0x00},                    kBoth, Access,        kStore, 16, 16, 3, 0, 0, 0,                    false},
        {"movd xmm0, [eax]",               {0x66, 0x0F, 0x6E, 0x00},              kBoth, Access,        kLoad,  4, 4,  4, 0, 0,  0,                    false},
        {"movd [eax], xmm0",               {0x66, 0x0F, 0x7E, 0x00},              kBoth, Access,        kStore, 4, 4,  4, 0, 0,  0,                    false},
        {"movq [rax], xmm0",               {0x66, 0x48, 0x0F, 0x7E, 0x00},        k64,   Access,        kStore, 8, 8,  5, 0, 0,  0,                    false},
        {"movq xmm0, [eax]",               {0xF3, 0x0F, 0x7E, 0x00},              kBoth, Access,        kLoad,  8, 8,  4, 0, 0,  0,                    false},
        {"movq [eax], xmm0 (0xD6)",        {0x66, 0x0F, 0xD6, 0x00},              kBoth, Access,        kStore, 8, 8,  4, 0, 0,  0,                    false},
        {"movq mm0, [eax]",                {0x0F, 0x6F, 0x00},                    kBoth, Access,        kLoad,  8, 8,  3, 0, 0,  0,                    false},
        {"movdqu xmm0, [eax]",             {0xF3, 0x0F, 0x6F, 0x00},              kBoth, Access,        kLoad,  16, 16, 4, 0, 0, 0,                    false},
        {"movq [eax], mm0",                {0x0F, 0x7F, 0x00},                    kBoth, Access,        kStore, 8, 8,  3, 0, 0,  0,                    false},
        {"movdqa [eax], xmm0",             {0x66, 0x0F, 0x7F, 0x00},              kBoth, Access,        kStore, 16, 16, 4, 0, 0, 0,                    false},
        {"movnti [eax], ecx",              {0x0F, 0xC3, 0x08},                    kBoth, Access,        kStore, 4, 4,  3, 1, 0,  0,                    false},
        // the stack and branches, of the stack's own width
        {"push ebx",                       {0x53},                                k32,   Push,          kNone,  4, 4,  1, 0, 3,  0,                    false},
        {"push rbx",                       {0x53},                                k64,   Push,          kNone,  8, 8,  1, 0, 3,  0,                    false},
        {"push r12",                       {0x41, 0x54},                          k64,   Push,          kNone,  8, 8,  2, 0, 12, 0,                    false},
        {"pop ebx",                        {0x5B},                                k32,   Pop,           kNone,  4, 4,  1, 0, 3,  0,                    false},
        {"pop r15",                        {0x41, 0x5F},                          k64,   Pop,           kNone,  8, 8,  2, 0, 15, 0,                    false},
        {"push 0x40",                      {0x6A, 0x40},                          kBoth, Push,          kNone,  kLongMode ? 8u : 4u, kLongMode ? 8u : 4u, 2, 0, 0, 0x40, false},
        {"push -1",                        {0x6A, 0xFF},                          kBoth, Push,          kNone,  kLongMode ? 8u : 4u, kLongMode ? 8u : 4u, 2, 0, 0, 0xFFFFFFFFFFFFFFFF, false},
        {"push 0x82345678",                {0x68, 0x78, 0x56, 0x34, 0x82},        kBoth, Push,          kNone,  kLongMode ? 8u : 4u, kLongMode ? 8u : 4u, 5, 0, 0, 0xFFFFFFFF82345678, false},
        {"push dword [ebp-8]",             {0xFF, 0x75, 0xF8},                    k32,   Push,          kLoad,  4, 4,  3, 6, 0,  0,                    false},
        {"push qword [rbp-8]",             {0xFF, 0x75, 0xF8},                    k64,   Push,          kLoad,  8, 8,  3, 6, 0,  0,                    false},
        {"ret",                            {0xC3},                                k32,   Return,        kNone,  4, 4,  1, 0, 0,  0,                    false},
        {"ret",                            {0xC3},                                k64,   Return,        kNone,  8, 8,  1, 0, 0,  0,                    false},
        {"jmp rel8 -2",                    {0xEB, 0xFE},                          kBoth, Jump,          kNone,  1, 1,  2, 0, 0,  0xFFFFFFFFFFFFFFFE,   false},
        {"jmp rel32",                      {0xE9, 0x00, 0x01, 0x00, 0x00},        kBoth, Jump,          kNone,  4, 4,  5, 0, 0,  0x100,                false},
        {"jne rel8",                       {0x75, 0x10},                          kBoth, JumpIf,        kNone,  1, 1,  2, 0, 0,  0x10,                 false},
        {"je rel32",                       {0x0F, 0x84, 0xF0, 0xFF, 0xFF, 0xFF},  kBoth, JumpIf,        kNone,  4, 4,  6, 0, 0,  0xFFFFFFFFFFFFFFF0,   false},
        {"nop",                            {0x90},                                kBoth, Nop,           kNone,  4, 4,  1, 0, 0,  0,                    false},
        {"xchg ax, ax",                    {0x66, 0x90},                          kBoth, Nop,           kNone,  2, 2,  2, 0, 0,  0,                    false},
        {"nop dword [eax+eax+0]",          {0x0F, 0x1F, 0x44, 0x00, 0x00},        kBoth, Nop,           kNone,  4, 4,  5, 0, 0,  0,                    false},
        {"test al, 1",                     {0xA8, 0x01},                          kBoth, Test,          kNone,  1, 1,  2, 0, 0,  1,                    false},
        {"test eax, 0x100",                {0xA9, 0x00, 0x01, 0x00, 0x00},        kBoth, Test,          kNone,  4, 4,  5, 0, 0,  0x100,                false},
        // refused
        Refused("mov byte [eax], imm with ModRM.reg 1", {0xC6, 0x08, 0x00}),
        Refused("address-size prefix",     {0x67, 0x89, 0x01}),
        Refused("dec eax in 32-bit code",  {0x48, 0x89, 0x01}, k32),
        Refused("arpl in 32-bit code",     {0x63, 0x01}, k32),
        Refused("adc eax, ecx",            {0x11, 0xC8}),
        Refused("sbb eax, ecx",            {0x19, 0xC8}),
        Refused("adc eax, 1",              {0x83, 0xD0, 0x01}),
        Refused("sal (ModRM.reg 6)",       {0xC1, 0xF0, 0x04}),
        Refused("not byte [eax] (0xF6 /2)", {0xF6, 0x10}),
        Refused("fisttp qword [eax]",      {0xDD, 0x08}),
        Refused("fld st(0)",               {0xD9, 0xC0}),
        Refused("lea with a register",     {0x8D, 0xC0}),
        Refused("movups between registers", {0x0F, 0x10, 0xC1}),
        Refused("call rel16",              {0x66, 0xE8, 0x00, 0x00}),
        Refused("ret imm16",               {0xC2, 0x04, 0x00}),
        Refused("push with 0x66",          {0x66, 0x50}),
        Refused("xchg r8d, eax",           {0x41, 0x90}, k64),
        Refused("jmp [eax] (0xFF /4)",     {0xFF, 0x20}),
        Refused("push eax (0xFF /6 with a register)", {0xFF, 0xF0}),
        Refused("ud2",                     {0x0F, 0x0B}),
        Refused("fourteen prefixes",       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                            0x66, 0x66, 0x66, 0x66, 0x66, 0x89, 0x01}),
    };
    return cases;
}

bool InThisWidth(Width width) {
    return width == Width::Both || (width == Width::Only64) == kLongMode;
}

TEST(X86DecodeTest, EveryEncodingDecodesAsTheManualGivesIt) {
    int checked = 0;
    for (const Case& c : Cases()) {
        if (!InThisWidth(c.width))
            continue;
        SCOPED_TRACE(c.what);
        ++checked;
        // Bytes past the instruction are a different instruction's: the decoder must not
        // take them for its own.
        std::vector<uint8_t> code = c.bytes;
        code.insert(code.end(), 16, 0xCC);
        const Instruction in = Decode(code.data());
        EXPECT_EQ(in.op, c.op);
        if (c.op == Operation::Unknown)
            continue;
        EXPECT_EQ(in.access, c.access);
        EXPECT_EQ(in.size, c.size);
        EXPECT_EQ(in.registerSize, c.registerSize);
        EXPECT_EQ(in.length, c.length);
        EXPECT_EQ(in.length, c.bytes.size());
        EXPECT_EQ(in.reg, c.reg);
        if (!in.memoryOperand) {
            EXPECT_EQ(in.rm, c.rm);
        }
        EXPECT_EQ(in.immediate, c.immediate);
        EXPECT_EQ(IsPlainMove(in), c.plainMove);
    }
    EXPECT_GT(checked, 80);
}

TEST(X86DecodeTest, MemoryOperandsNameTheirBaseIndexScaleAndDisplacement) {
    struct Operand {
        const char* what;
        std::vector<uint8_t> bytes;
        Width width;
        int base, index;
        uint32_t scale;
        int64_t displacement;
        bool ipRelative;
    };
    const Operand operands[] = {
        {"[ecx]", {0x89, 0x01}, kBoth, 1, -1, 1, 0, false},
        {"[esp+8]", {0x89, 0x44, 0x24, 0x08}, kBoth, 4, -1, 1, 8, false},
        {"[ebp-4]", {0x89, 0x45, 0xFC}, kBoth, 5, -1, 1, -4, false},
        {"[ecx*4+0x1000]", {0x8B, 0x04, 0x8D, 0x00, 0x10, 0x00, 0x00}, kBoth, -1, 1, 4, 0x1000, false},
        {"[eax+ebx*2+0x10]", {0x89, 0x4C, 0x58, 0x10}, kBoth, 0, 3, 2, 0x10, false},
        {"[disp32]", {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, k32, -1, -1, 1, 0x12345678, false},
        {"[rip+disp32]", {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, k64, -1, -1, 1, 0x12345678, true},
        {"[rcx+r8*4]", {0x42, 0x89, 0x04, 0x81}, k64, 1, 8, 4, 0, false},
        {"[r13+0x80]", {0x41, 0x89, 0x85, 0x80, 0x00, 0x00, 0x00}, k64, 13, -1, 1, 0x80, false},
    };
    for (const Operand& o : operands) {
        if (!InThisWidth(o.width))
            continue;
        SCOPED_TRACE(o.what);
        const Instruction in = Decode(o.bytes.data());
        ASSERT_TRUE(in.memoryOperand);
        EXPECT_EQ(in.memory.base, o.base);
        EXPECT_EQ(in.memory.index, o.index);
        EXPECT_EQ(in.memory.scale, o.scale);
        EXPECT_EQ(in.memory.displacement, o.displacement);
        EXPECT_EQ(in.memory.ipRelative, o.ipRelative);
        EXPECT_EQ(in.length, o.bytes.size());
    }
}

TEST(X86DecodeTest, JumpConditionsAreTheOpcodesLowNibble) {
    for (uint8_t condition = 0; condition < 16; ++condition) {
        const uint8_t shortForm[] = {static_cast<uint8_t>(0x70 + condition), 0x00};
        const uint8_t nearForm[] = {0x0F, static_cast<uint8_t>(0x80 + condition), 0, 0, 0, 0};
        EXPECT_EQ(Decode(shortForm).kind, condition);
        EXPECT_EQ(Decode(nearForm).kind, condition);
        EXPECT_EQ(Decode(nearForm).op, Operation::JumpIf);
    }
}

TEST(X86DecodeTest, ConditionalMoveConditionsAreTheOpcodesLowNibble) {
    for (uint8_t condition = 0; condition < 16; ++condition) {
        const uint8_t cmov[] = {0x0F, static_cast<uint8_t>(0x40 + condition), 0xC1};
        EXPECT_EQ(Decode(cmov).op, Operation::MoveIf);
        EXPECT_EQ(Decode(cmov).kind, condition);
    }
}

TEST(X86DecodeTest, AluAndShiftOperationsAreNamed) {
    struct Kind {
        std::vector<uint8_t> bytes;
        uint8_t kind;
    };
    // add 0, or 1, and 4, sub 5, xor 6, cmp 7; shl 4, shr 5, sar 7.
    const Kind kinds[] = {
        {{0x01, 0xC8}, 0}, {{0x09, 0xC8}, 1}, {{0x21, 0xC8}, 4}, {{0x29, 0xC8}, 5},
        {{0x31, 0xC8}, 6}, {{0x39, 0xC8}, 7}, {{0x83, 0xC0, 1}, 0}, {{0x83, 0xF8, 1}, 7},
        {{0xC1, 0xE0, 1}, 4}, {{0xC1, 0xE8, 1}, 5}, {{0xC1, 0xF8, 1}, 7},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(testing::PrintToString(k.bytes));
        EXPECT_EQ(Decode(k.bytes.data()).kind, k.kind);
    }
}

}  // namespace

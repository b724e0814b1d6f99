#pragma once
// The file layer: whole-file reading, the held program folder, the walk
// that resolves every name written, and the one writer that every file
// rewrite goes through.
#include "platform/AtomicWriter.h"
#include "platform/FileProblems.h"
#include "platform/FileRead.h"
#include "platform/HeldFolder.h"
#include "platform/LinkWalk.h"

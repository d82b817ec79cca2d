#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "patch/section.h"

// Opens the patch file and hands each section from `offset` on to `section`, the patch
// standing just after its magic; `offset` follows the end of each section handled. The
// run's buffers are allocated once the file is open. A file whose first section has no
// magic ends the run.
void walk_sections(const std::string& path, int64_t& offset,
                   const std::function<void(InStream& patch, TransferBuffers& buffers)>& section);

// Reads the header of the section whose magic `patch` has just passed.
SectionHeader read_section_header(InStream& patch);

// Lists every section of the patch file from `offset` on, as -l shows them; returns
// the offset where the sections end. Reads no settings.
int64_t list_patch(const std::string& path, int64_t offset);

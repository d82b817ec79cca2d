#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "patch/section.h"

// Works through every section of the patch file; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

// Lists every section of the patch file from `offset` on, as -l shows them; returns
// the offset where the sections end. Reads no settings.
int64_t list_patch(const std::string& path, int64_t offset);

// `patch` stands just after a section's magic; the section is merged.
void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers);

// Hands each section from `offset` on to `section`, the patch standing just after its
// magic; `offset` follows the end of each section handled.
void walk_sections(const std::string& path, int64_t& offset,
                   const std::function<void(InStream& patch, TransferBuffers& buffers)>& section);

// Reads the header that follows a section's magic.
SectionHeader read_section_header(InStream& patch);

// Hands `put` the section's lines as -l prints them, piece by piece as its entries are
// read and their records walked.
void section_listing(InStream& patch, const SectionHeader& header, const std::function<void(const std::string&)>& put);

#pragma once

// The pages that set each replacement beside the sprite it replaces: index.html,
// index-2.html, ..., each of at most kPageEntries entries, the first with an overview of
// the whole patch. They stand alone: no scripts, nothing fetched but their own pictures.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/atomic_file.h"
#include "os/identity.h"
#include "show/compare.h"
#include "show/view.h"

constexpr unsigned kPageEntries = 500;

// One entry's row. Picture paths are relative to the page, empty where there is none;
// `old` and `changes` are null when the section has no GRF file.
struct PageRow {
    unsigned number = 0;
    const SpriteView* replacement = nullptr;
    const SpriteView* old = nullptr;
    const SpriteChanges* changes = nullptr;
    std::string picture;
    std::string old_picture;
    std::string changes_picture;
};

struct PageSection {
    unsigned number = 0;
    std::string source_name;  // printable
    std::string listing;      // the section's lines as -l prints them
    std::string grf;          // the file shown beside it, or empty
    bool other_name = false;  // the GRF file's base name is not the recorded one
    unsigned sprite_count = 0;
    // Filled in as its rows come.
    unsigned changed = 0;
    std::string links;  // to its rows that change something
    unsigned page = 1;  // where its heading stands
};

struct PatchPages {
    std::string folder;
    const std::vector<FileInfo>* inputs = nullptr;
    std::string title;
    std::string palette;
    bool several = false;  // the patch has more than one section: anchors name theirs
    unsigned entries = 0;  // rows placed so far
    std::vector<PageSection> sections;
    // Each page's text until it is written, with a place left for each heading, which is
    // known only once its section has ended. The first page, which has the overview, is
    // written last.
    struct Piece {
        int heading = -1;  // index in `sections`, or -1 for `html`
        std::string html;
    };
    std::vector<std::vector<Piece>> pages;
    // Each page's row boxes, one class for each size, scale and origin its rows share.
    std::vector<std::vector<std::string>> geometries;
    unsigned written = 0;  // pages from the second on that are written
    bool table_open = false;
    std::unique_ptr<AtomicFile> first;  // made at the start, so that a folder that cannot take it fails early
    std::vector<std::unique_ptr<AtomicFile>> files;  // written pages, the first first
    std::set<std::string> own;  // every file this run writes, relative to the folder
};

// The row's anchor: sNNNNN, or kN-sNNNNN when the patch has several sections.
std::string row_anchor(bool several, unsigned section, unsigned number);
// The size, scale and origin of a row's boxes, as CSS properties; empty without a picture.
std::string row_geometry(const PageRow& row);
// One row of a section's table; `geometry`, when given, names the class that holds the
// row's geometry, which it otherwise holds itself.
std::string page_row(const PageRow& row, const std::string& anchor, const std::string& geometry = "");

// Makes the first page's file, before anything else is written.
void pages_open(PatchPages& pages);
void pages_begin_section(PatchPages& pages, PageSection section);
void pages_add_row(PatchPages& pages, const PageRow& row);
void pages_end_section(PatchPages& pages);
// Writes the pages that remain, removes what an earlier run left under names of its own,
// and puts the pages in place, the first last.
void pages_finish(PatchPages& pages);

// The text made safe inside HTML; control bytes but the line end are shown as '?', and
// bytes that are not UTF-8 as \xHH.
std::string html_escaped(const std::string& text);

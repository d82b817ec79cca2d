#include "show/grf_listing.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "show/grid_page.h"
#include "show/output.h"
#include "show/png.h"
#include "show/view.h"

namespace {

// The grid's pages: a page's cells are kept until it is full, when it is known whether
// another follows, and every page waits, written and closed, to be put in place at the end.
struct GridPages {
    const ShowRun* run = nullptr;
    std::string title;
    std::string cells;
    unsigned page = 1;
    int64_t first = 0;  // the page's first sprite
    std::vector<std::unique_ptr<AtomicFile>> written;

    void add(int64_t number, const std::string& cell) {
        if (number >= first + kGridPageCells) close_page(true, number - 1);
        cells += cell;
    }

    void close_page(bool has_next, int64_t last) {
        const std::string path = inside(*run->output_dir, grid_page_name(page));
        const std::string text = grid_page(title, page, has_next, first, last, cells);
        auto file = std::make_unique<AtomicFile>();
        open_output_file(*file, path, run->inputs);
        FileInfo like;
        like.mode = 0666 & ~creation_mask();
        if (write_all(file->fd(), text.data(), text.size()) != text.size() || !file->finish(like))
            fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
        written.push_back(std::move(file));
        cells.clear();
        first = last + 1;
        ++page;
    }

    void install() {
        for (size_t i = written.size(); i-- > 0;)
            install_output_file(*written[i], inside(*run->output_dir, grid_page_name(static_cast<unsigned>(i + 1))), true);
    }
};

}  // namespace

void show_grf_file(const std::string& grf_path, const ShowRun& run) {
    FileHandle grf = open_to_inspect(grf_path);
    FileInfo info;
    if (!grf || !file_info(grf.get(), info)) fatal("Can't open %s: %s\n", grf_path.c_str(), error_text(errno).c_str());
    if (!info.regular) fatal("Can't read %s: not a regular file\n", grf_path.c_str());
    const std::unique_ptr<unsigned char[]> buffer = allocate_buffer(kGrfBufferSize);
    InStream in;
    in_attach(in, grf.get(), buffer.get(), kGrfBufferSize);

    GridPages pages;
    pages.run = &run;
    pages.title = std::string(base_name(grf_path));
    if (run.output_dir) run.folders->make(*run.output_dir);
    std::printf("%s\n", sprite_table_header().c_str());
    int64_t number = 0;
    for (;; ++number) {
        size_t size = 0;
        bool more = false;
        const unsigned char* record = reading_from(in, grf_path, [&] { return "sprite " + std::to_string(number); },
                                                   [&] { return walk_record_in_place(in, size, more); });
        if (!more) break;
        const SpriteView view = view_sprite(record, size);
        std::printf("%s\n", sprite_line(number, view).c_str());
        if (!run.output_dir) continue;
        std::string picture;
        std::string data;
        if (view.pseudo) {
            data = sprite_number_name(number) + ".bin";
            write_picture_file(inside(*run.output_dir, data), std::vector<unsigned char>(record + 3, record + size),
                               run.inputs);
        } else if (view.reason.empty()) {
            picture = sprite_number_name(number) + ".png";
            std::vector<unsigned char> png;
            const std::string path = inside(*run.output_dir, picture);
            if (!encode_png(view.picture, run.palette, view.header.x_offset, view.header.y_offset, png))
                fatal("Error while writing %s: the PNG could not be made\n", path.c_str());
            write_picture_file(path, png, run.inputs);
        }
        pages.add(number, grid_cell(number, view, picture, data));
    }
    if (!run.output_dir) return;
    pages.close_page(false, number - 1);
    pages.install();
}

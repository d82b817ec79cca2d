// mendrite-diff built without libpng: a folder of pictures cannot be read.
#include "diff/folder.h"
#include "os/failure.h"

void diff_folder(const DiffInput&, const std::string& folder, const std::string&, const PictureSettings&, PatchFile&,
                 const FileInfo*, unsigned char*) {
    fatal("%s is a folder of pictures, and this mendrite-diff was built without libpng, which reads them\n",
          folder.c_str());
}

#pragma once

// mendrite-show: shows what each section of a patch changes, sprite by sprite, beside
// the sprites it replaces; with -o, as PNG files and a page.
int run_show(int argc, char** argv);

#pragma once

// mendrite: applies a patch file's sections to their GRF files, or lists them; returns
// the exit status.
int run_mendrite(int argc, char** argv);

// Works through every section of the patch file that `settings` names, from its
// section offset on, listing or applying each; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

#pragma once

// The whole run of the program; returns its exit status.
int run_mendrite(int argc, char** argv);

// Works through every section of the patch file that `settings` names, from its
// section offset on, listing or applying each; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

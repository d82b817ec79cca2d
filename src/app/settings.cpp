/*
 * Defines the one settings object that the whole run shares.
 */
#include "app/settings.h"

RunSettings settings;

// Message-catalogue shorthand: _() translates, N_() only marks a text for extraction.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) (text)

// The numerical core of Tolvek: plain C++17, standard types only, no R.
// README.md in this folder maps the headers.
#ifndef TOLVEK_TOLVEK_H
#define TOLVEK_TOLVEK_H

#include "common.h"
#include "parameters.h"
#include "policies.h"
#include "parallel.h"
#include "distinct_sort.h"
#include "sort.h"
#include "parallel_work.h"
#include "secondary_index.h"
#include "region_growth.h"
#include "scan_ends.h"
#include "scan_policies.h"
#include "growth_waves.h"
#include "peak_finder.h"
#include "density.h"

#endif

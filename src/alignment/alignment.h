// The lyric alignment library: letter normalisation and character classes,
// cue stitching, word alignment with reference text, phrase segmentation and
// estimated-edge repair. Every operation is a pure function of its
// arguments and may run on any thread.
#pragma once

#include "alignment/aligned_words.h"
#include "alignment/edge_repair.h"
#include "alignment/phrases.h"
#include "alignment/records.h"
#include "alignment/reference_text.h"
#include "alignment/sequence_matcher.h"
#include "alignment/stitch.h"
#include "alignment/text.h"
#include "alignment/word_segmenter.h"

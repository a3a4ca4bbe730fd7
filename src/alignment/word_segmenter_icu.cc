#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <mutex>

#include "alignment/word_segmenter.h"

namespace kelvo::alignment {

namespace {

class IcuWordSegmenter final : public WordSegmenter {
 public:
  IcuWordSegmenter() {
    UErrorCode status = U_ZERO_ERROR;
    prototype_.reset(icu::BreakIterator::createWordInstance(icu::Locale("zh"), status));
    if (U_FAILURE(status)) prototype_.reset();
  }

  std::vector<std::size_t> token_ends(std::u32string_view text) const override {
    std::vector<std::size_t> ends;
    if (text.empty()) return ends;
    std::unique_ptr<icu::BreakIterator> iterator = clone();
    if (!iterator) {
      // Without ICU's data the whole text is one token.
      ends.push_back(text.size());
      return ends;
    }
    icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    iterator->setText(utf16);
    // Walk the UTF-16 units once, counting code points up to each boundary.
    std::size_t code_points = 0;
    int32_t unit = 0;
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) {
      while (unit < boundary) {
        U16_FWD_1(utf16.getBuffer(), unit, utf16.length());
        ++code_points;
      }
      ends.push_back(code_points);
    }
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    return ends;
  }

 private:
  // An iterator is not thread-safe: every call works on its own clone.
  std::unique_ptr<icu::BreakIterator> clone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prototype_ ? std::unique_ptr<icu::BreakIterator>(prototype_->clone()) : nullptr;
  }

  mutable std::mutex mutex_;  // guards cloning of prototype_
  std::unique_ptr<icu::BreakIterator> prototype_;
};

}  // namespace

const WordSegmenter& chinese_word_segmenter() {
  static const IcuWordSegmenter segmenter;
  return segmenter;
}

}  // namespace kelvo::alignment

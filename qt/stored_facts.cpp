#include "stored_facts.h"

#include <cstring>

namespace pngfilter_qt {
namespace {

bool IsInternational(const pngfilter_text &text) {
    return std::strcmp(text.chunk_type, "iTXt") == 0;
}

QString Keyword(const pngfilter_text &text) {
    return IsInternational(text) ? QString::fromUtf8(text.keyword)
                                 : QString::fromLatin1(text.keyword);
}

QString Value(const pngfilter_text &text) {
    const auto length = qsizetype(text.value_length);
    return IsInternational(text) ? QString::fromUtf8(text.value, length)
                                 : QString::fromLatin1(text.value, length);
}

// A chunk whose value could not be inflated at all is left out, as a PNG
// reader skips a chunk it cannot read.
bool Readable(const pngfilter_text &text) {
    return !(text.value_cut && text.value_length == 0);
}

}  // namespace

void ApplyFacts(const pngfilter_facts &facts, QImage *image) {
    for (size_t i = 0; i < facts.text_count; ++i) {
        if (Readable(facts.text[i])) image->setText(Keyword(facts.text[i]), Value(facts.text[i]));
    }
    // Only a resolution in metres: a unitless pHYs is just an aspect ratio.
    if (facts.has_physical && facts.physical_unit == 1 && facts.pixels_per_unit_x != 0 &&
        facts.pixels_per_unit_y != 0 && facts.pixels_per_unit_x <= INT_MAX &&
        facts.pixels_per_unit_y <= INT_MAX) {
        image->setDotsPerMeterX(int(facts.pixels_per_unit_x));
        image->setDotsPerMeterY(int(facts.pixels_per_unit_y));
    }
}

QString TextDescription(const pngfilter_facts &facts) {
    QString description;
    for (size_t i = 0; i < facts.text_count; ++i) {
        const pngfilter_text &text = facts.text[i];
        if (!Readable(text)) continue;
        if (!description.isEmpty()) description += QLatin1String("\n\n");
        description += Keyword(text) + QLatin1String(": ") + Value(text).simplified();
    }
    return description;
}

}  // namespace pngfilter_qt

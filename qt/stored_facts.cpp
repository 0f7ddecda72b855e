#include "stored_facts.h"

#include <QColorSpace>
#include <QPointF>
#include <cstring>

namespace pngfilter_qt {
namespace {

bool IsInternational(const pngfilter_text &text) {
    return std::strcmp(text.chunk_type, "iTXt") == 0;
}

// Latin-1 in every kind of text chunk, iTXt's too: PNG gives only its
// value, language and translated keyword in UTF-8.
QString Keyword(const pngfilter_text &text) {
    return QString::fromLatin1(text.keyword);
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

// As Qt's own handler chooses: an ICC profile first (the facts hold only
// its name, so such an image gets none), then sRGB, then gAMA with the
// primaries of cHRM, else of sRGB.
QColorSpace ColourSpace(const pngfilter_facts &facts) {
    if (facts.has_iccp) return {};
    if (facts.has_srgb && facts.srgb_intent <= 3) return QColorSpace::SRgb;
    if (!facts.has_gamma || facts.gamma == 0) return {};
    // The transfer function's exponent: the reciprocal of the file gamma.
    const float gamma = 100000.0f / float(facts.gamma);
    if (facts.has_chromaticities) {
        auto point = [&](int i) {
            return QPointF(facts.chromaticities[i] / 100000.0,
                           facts.chromaticities[i + 1] / 100000.0);
        };
        QColorSpace space(point(0), point(2), point(4), point(6),
                          QColorSpace::TransferFunction::Gamma, gamma);
        if (space.isValid()) return space;
    }
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma);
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
    if (const QColorSpace space = ColourSpace(facts); space.isValid()) image->setColorSpace(space);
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

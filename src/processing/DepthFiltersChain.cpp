// CDepthFilterChain: the text of a chain of depth filters, and running it.
#include <TovCommon/DepthFilters.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "processing/DepthFiltersCheck.h"

namespace TovCommon {

namespace {

using DepthFiltersCheck::Number;

enum class EStepKind { eDecimate, eThreshold, eSpatial, eTemporal, eHoles };

// The settings of all five kinds sit side by side, and StepText and Apply read only those that
// belong to kind. The temporal filter lives inside the step, so what it keeps between frames lasts
// as long as the chain does.
struct CStep {
    EStepKind kind = EStepKind::eDecimate;
    unsigned int factor = 1;
    uint16_t minimum = 0;
    uint16_t maximum = 0xFFFF;
    CDepthFilters::CSpatialOptions spatial;
    CTemporalFilter temporal;
    CDepthFilters::EHoleFill holes = CDepthFilters::EHoleFill::eNearest;
};

// What one step's text says: its name and its arguments by parameter name.
class CStepText {
public:
    // The first colon ends the name, and each later stretch between colons is one argument.
    // "spatial:0.5:iterations=2" leads to Assign("0.5", 0) and Assign("iterations=2", 1). A
    // trailing colon, as in "decimate:", yields an empty argument, which Assign refuses.
    CStepText(const std::string& text, const std::vector<const char*>& parameters, const std::string& name)
        : mName(name), mParameters(parameters), mValues(parameters.size()) {
        size_t start = text.find(':');
        size_t position = 0;
        while (start != std::string::npos) {
            const size_t end = text.find(':', start + 1);
            const std::string argument =
                text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            // The position also advances for named arguments. In "spatial:delta=20:0.5" the 0.5 is
            // at position 1, which is delta again, so the step is refused as given twice.
            Assign(argument, position++);
            start = end;
        }
    }

    // An empty string marks a parameter that was not given. This is unambiguous because Assign
    // refuses empty values.
    bool Has(size_t parameter) const { return !mValues[parameter].empty(); }
    const std::string& Text(size_t parameter) const { return mValues[parameter]; }

    // Call this only after Has, since an empty text fails to parse. The ptr comparison refuses
    // trailing characters such as "0.5x", and isfinite refuses "inf" and "nan", which from_chars
    // accepts.
    double Real(size_t parameter) const {
        const std::string& text = mValues[parameter];
        double value = 0.0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
            throw std::invalid_argument(std::string(mParameters[parameter]) + " takes a number, not \"" +
                                        text + "\"");
        }
        return value;
    }

    // A minus sign does not parse for an unsigned type, and a number too large for unsigned long
    // sets result.ec, so both end in the same error. Callers choose maximum so that their
    // narrowing casts lose nothing.
    unsigned long Whole(size_t parameter, unsigned long maximum) const {
        const std::string& text = mValues[parameter];
        unsigned long value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value > maximum) {
            throw std::invalid_argument(std::string(mParameters[parameter]) +
                                        " takes a whole number from 0 to " + std::to_string(maximum) +
                                        ", not \"" + text + "\"");
        }
        return value;
    }

private:
    // Turns an argument into an index of mParameters, by key if it holds '=' and by position
    // otherwise, then stores its value there. The checks before the store guarantee that the index
    // is in range and that each parameter is set once.
    void Assign(const std::string& argument, size_t position) {
        const size_t equals = argument.find('=');
        size_t parameter = position;
        std::string value = argument;
        if (equals != std::string::npos) {
            const std::string key = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            // The loop has no body: it stops at the matching index, or at mParameters.size() when
            // no name matches. key is a std::string, so the comparison is of characters and not of
            // pointers.
            for (parameter = 0; parameter < mParameters.size() && key != mParameters[parameter];
                 ++parameter) {
            }
            if (parameter == mParameters.size()) {
                throw std::invalid_argument(mName + " has no parameter \"" + key + "\"" + Known());
            }
        } else if (position >= mParameters.size()) {
            throw std::invalid_argument(mName + " takes " + std::to_string(mParameters.size()) +
                                        " arguments at most" + Known());
        }
        if (value.empty()) {
            throw std::invalid_argument(std::string("empty value of ") + mParameters[parameter]);
        }
        if (!mValues[parameter].empty()) {
            throw std::invalid_argument(std::string(mParameters[parameter]) + " given twice");
        }
        mValues[parameter] = value;
    }

    // Builds the tail of an error message, such as " (alpha, delta, iterations)", or nothing for
    // an empty list.
    std::string Known() const {
        std::string known;
        for (const char* parameter : mParameters) {
            known += (known.empty() ? " (" : ", ") + std::string(parameter);
        }
        return known.empty() ? "" : known + ")";
    }

    std::string mName;
    std::vector<const char*> mParameters;
    std::vector<std::string> mValues;
};

// "M/N" or "off".
void ParsePersistence(const std::string& text, CTemporalFilter::COptions& options) {
    // Zero valid frames is how the options express "off". The window keeps its default, which
    // RequireTemporalOptions still checks.
    if (text == "off") {
        options.persistValid = 0;
        return;
    }
    const size_t slash = text.find('/');
    unsigned int valid = 0;
    unsigned int window = 0;
    const char* end = text.data() + text.size();
    const auto first = std::from_chars(text.data(), end, valid);
    // The slash is tested first, because the later pointers are formed from its position. "2/8"
    // gives 2 and 8, while "2/8x" fails since parsing stops before the end. A missing or
    // overflowing window leaves window at 0, so window > 0 catches those too. "0/8" is refused as
    // well: only "off" gives zero.
    const bool wellFormed =
        slash != std::string::npos && first.ptr == text.data() + slash && first.ec == std::errc() &&
        std::from_chars(text.data() + slash + 1, end, window).ptr == end && window > 0 && valid > 0;
    if (!wellFormed) {
        throw std::invalid_argument("persist takes \"off\" or M/N (valid in M of the last N frames), not \"" +
                                    text + "\"");
    }
    options.persistValid = valid;
    options.persistWindow = window;
}

// The numbers passed to Has, Real, Whole and Text index the parameter list given to CStepText in
// the same branch, so reordering a list means changing them too. Omitted arguments keep the
// defaults. Range checks run here, so a bad value is reported while parsing, before a frame is
// processed.
CStep ParseStep(const std::string& text) {
    const std::string name = text.substr(0, text.find(':'));
    CStep step;
    if (name == "decimate") {
        const CStepText arguments(text, {"factor"}, name);
        step.kind = EStepKind::eDecimate;
        if (!arguments.Has(0)) {
            throw std::invalid_argument("decimate needs its factor, as in decimate:2");
        }
        // Whole lets 0 through, and RequireDecimation then refuses it.
        step.factor = static_cast<unsigned int>(arguments.Whole(0, CDepthFilters::MAX_DECIMATION));
        DepthFiltersCheck::RequireDecimation(step.factor, "decimate");
    } else if (name == "threshold") {
        const CStepText arguments(text, {"min", "max"}, name);
        step.kind = EStepKind::eThreshold;
        // Both bounds fit 16 bits before the cast. To give only the upper one, name it:
        // "threshold:max=500" keeps 0 to 500, whereas "threshold::500" fails on its empty first
        // value.
        step.minimum = static_cast<uint16_t>(arguments.Has(0) ? arguments.Whole(0, 0xFFFF) : 0);
        step.maximum = static_cast<uint16_t>(arguments.Has(1) ? arguments.Whole(1, 0xFFFF) : 0xFFFF);
        DepthFiltersCheck::RequireRange(step.minimum, step.maximum, "threshold");
    } else if (name == "spatial") {
        const CStepText arguments(text, {"alpha", "delta", "iterations"}, name);
        step.kind = EStepKind::eSpatial;
        step.spatial.alpha = arguments.Has(0) ? arguments.Real(0) : step.spatial.alpha;
        step.spatial.delta = arguments.Has(1) ? arguments.Real(1) : step.spatial.delta;
        // The limit of 1000 only keeps the cast in range. A value such as 6 passes here and is
        // refused by RequireSpatialOptions, which allows 1 to 5.
        step.spatial.iterations =
            arguments.Has(2) ? static_cast<unsigned int>(arguments.Whole(2, 1000)) : step.spatial.iterations;
        DepthFiltersCheck::RequireSpatialOptions(step.spatial, "spatial");
    } else if (name == "temporal") {
        const CStepText arguments(text, {"alpha", "delta", "persist"}, name);
        step.kind = EStepKind::eTemporal;
        CTemporalFilter::COptions options;
        options.alpha = arguments.Has(0) ? arguments.Real(0) : options.alpha;
        options.delta = arguments.Has(1) ? arguments.Real(1) : options.delta;
        if (arguments.Has(2)) {
            ParsePersistence(arguments.Text(2), options);
        }
        DepthFiltersCheck::RequireTemporalOptions(options, "temporal");
        // The filter is built only from options that have passed the check, and replaces the
        // default one in the step.
        step.temporal = CTemporalFilter(options);
    } else if (name == "holes") {
        const CStepText arguments(text, {"mode"}, name);
        step.kind = EStepKind::eHoles;
        if (arguments.Has(0) && !CDepthFilters::HoleFillFromName(arguments.Text(0), step.holes)) {
            throw std::invalid_argument("holes takes left, farthest or nearest, not \"" + arguments.Text(0) +
                                        "\"");
        }
    } else {
        throw std::invalid_argument("unknown filter (known: decimate, threshold, spatial, temporal, holes)");
    }
    return step;
}

// Writes every argument by position, in the order of ParseStep's parameter lists, so the two must
// change together. Defaults are spelled out: "threshold" comes back as "threshold:0:65535".
std::string StepText(const CStep& step) {
    switch (step.kind) {
        case EStepKind::eDecimate:
            return "decimate:" + std::to_string(step.factor);
        case EStepKind::eThreshold:
            return "threshold:" + std::to_string(step.minimum) + ":" + std::to_string(step.maximum);
        case EStepKind::eSpatial:
            return "spatial:" + Number(step.spatial.alpha) + ":" + Number(step.spatial.delta) + ":" +
                   std::to_string(step.spatial.iterations);
        case EStepKind::eTemporal: {
            const CTemporalFilter::COptions& options = step.temporal.Options();
            return "temporal:" + Number(options.alpha) + ":" + Number(options.delta) + ":" +
                   (options.persistValid == 0
                        ? std::string("off")
                        : std::to_string(options.persistValid) + "/" + std::to_string(options.persistWindow));
        }
        case EStepKind::eHoles:
            return "holes:" + CDepthFilters::HoleFillName(step.holes);
    }
    return "";
}

}  // namespace

// Defined here because CStep is local to this file. The destructor is defaulted below this point,
// where the type is complete and can be deleted.
struct CDepthFilterChain::CSteps {
    std::vector<CStep> steps;
};

// Each constructor allocates a CSteps, and moves swap rather than empty the pointer, so the
// methods dereference mSteps without a null check.
CDepthFilterChain::CDepthFilterChain() : mSteps(new CSteps) {}
CDepthFilterChain::~CDepthFilterChain() = default;
CDepthFilterChain::CDepthFilterChain(const CDepthFilterChain& other) : mSteps(new CSteps(*other.mSteps)) {}
CDepthFilterChain& CDepthFilterChain::operator=(const CDepthFilterChain& other) {
    if (this != &other) {
        // The copy is made before reset releases the old steps, so a failed allocation leaves this
        // chain as it was.
        mSteps.reset(new CSteps(*other.mSteps));
    }
    return *this;
}
// The source receives the new empty CSteps and stays usable as a chain without steps.
CDepthFilterChain::CDepthFilterChain(CDepthFilterChain&& other) noexcept : mSteps(new CSteps) {
    std::swap(mSteps, other.mSteps);
}
// The source ends up with the steps this chain held before.
CDepthFilterChain& CDepthFilterChain::operator=(CDepthFilterChain&& other) noexcept {
    std::swap(mSteps, other.mSteps);
    return *this;
}

// Splits at commas and parses the steps in order, numbering them from 1 for the messages. Spaces
// are not trimmed, so in "decimate:2, holes" the second name is " holes" and is unknown.
CDepthFilterChain CDepthFilterChain::Parse(const std::string& text) {
    if (text.empty()) {
        throw std::invalid_argument("filter chain: empty; give steps such as \"decimate:2,spatial,holes\"");
    }
    CDepthFilterChain chain;
    size_t start = 0;
    for (size_t number = 1;; ++number) {
        const size_t comma = text.find(',', start);
        const std::string stepText = text.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::string where = "filter chain: step " + std::to_string(number) + " \"" + stepText + "\": ";
        // Also reached by a trailing comma: start then equals the text's length and substr returns
        // an empty string.
        if (stepText.empty()) {
            throw std::invalid_argument(where + "empty step");
        }
        try {
            chain.mSteps->steps.push_back(ParseStep(stepText));
        } catch (const std::invalid_argument& error) {
            // Puts the step's number and text before the message, which is why ParseStep need not
            // repeat an unknown name.
            throw std::invalid_argument(where + error.what());
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return chain;
}

// A chain without steps gives an empty text, which Parse refuses.
std::string CDepthFilterChain::Text() const {
    std::string text;
    for (const CStep& step : mSteps->steps) {
        text += (text.empty() ? "" : ",") + StepText(step);
    }
    return text;
}

size_t CDepthFilterChain::Steps() const { return mSteps->steps.size(); }

// An index past the end answers false instead of throwing.
bool CDepthFilterChain::IsStateful(size_t step) const {
    return step < mSteps->steps.size() && mSteps->steps[step].kind == EStepKind::eTemporal;
}

// Runs the steps from first up to but not including end; first equal to end runs none. A chain may
// be split, for example 0 to 2 and then 2 to Steps(), if the same image and meta are passed on in
// order. If a step throws, the image keeps the results of the steps before it.
void CDepthFilterChain::Apply(CDepthImage& image, CTiffFile::CMetaData& meta, size_t first, size_t end) {
    if (first > end || end > mSteps->steps.size()) {
        throw std::invalid_argument("filter chain: steps " + std::to_string(first) + " to " +
                                    std::to_string(end) + " of a chain of " +
                                    std::to_string(mSteps->steps.size()));
    }
    DepthFiltersCheck::RequireImage(image, "filter chain");
    for (size_t i = first; i < end; ++i) {
        CStep& step = mSteps->steps[i];
        switch (step.kind) {
            case EStepKind::eDecimate:
                image = CDepthFilters::Decimate(image, step.factor);
                // Uses the factor just applied to the image, so image and metadata change together
                // even when the range ends after this step.
                CDepthFilters::ScaleIntrinsics(meta, step.factor);
                break;
            case EStepKind::eThreshold:
                CDepthFilters::Threshold(image, step.minimum, step.maximum);
                break;
            case EStepKind::eSpatial:
                CDepthFilters::Spatial(image, step.spatial);
                break;
            case EStepKind::eTemporal:
                // This changes the step itself, so the frames of unrelated streams need separate
                // chains or a Reset between them.
                step.temporal.Apply(image);
                break;
            case EStepKind::eHoles:
                CDepthFilters::FillHoles(image, step.holes);
                break;
        }
    }
}

void CDepthFilterChain::Apply(CDepthImage& image, CTiffFile::CMetaData& meta) {
    Apply(image, meta, 0, mSteps->steps.size());
}

// Steps of other kinds hold a temporal filter that Apply never runs, so no test of kind is needed.
void CDepthFilterChain::Reset() {
    for (CStep& step : mSteps->steps) {
        step.temporal.Reset();
    }
}

}  // namespace TovCommon

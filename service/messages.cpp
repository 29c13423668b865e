#include "service/messages.h"

#include <cmath>
#include <exception>

#include "json/orvane_json.h"

static constexpr int32_t kDefaultFrequencySeconds = 90;
static constexpr uint32_t kMillisecondsPerSecond = 1000;
// USER_TIMER_MAXIMUM: SetTimer takes no longer period.
static constexpr uint32_t kTimerMaximumMs = 0x7FFFFFFF;
static constexpr size_t kEscapeReserve = 8;

// Only the quotation mark and the backslash are escaped; every other byte, control bytes
// and UTF-8 sequences included, goes out raw, as the service expects.
static std::string JsonEscape(const std::string& value) {
    std::string out;
    out.reserve(value.size() + kEscapeReserve);
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string SignInRequestBody(const std::string& email, const std::string& password) {
    return "{\"email\":\"" + JsonEscape(email) + "\",\"password\":\"" + JsonEscape(password) +
           "\",\"device_id\":\"windows-desktop\",\"device_name\":\"Windows Desktop\"}";
}

std::string AdEventBody(int32_t adId, const char* eventType) {
    return "{\"ad_id\":" + std::to_string(adId) + ",\"event_type\":\"" + eventType +
           "\",\"platform\":\"windows\"}";
}

// Out of memory, in the reader or while the text is copied, reads as an answer that could
// not be read; the tree is released on every path.
SignInAnswer ClassifySignInAnswer(const std::string& body) noexcept {
    if (body.empty()) return {SignInOutcome::NoAnswer, {}};
    ojson_value* root = ojson_parse(body.c_str());
    if (!root) return {SignInOutcome::Unreadable, {}};
    const char* token = ojson_get_string(root, "token");
    const char* error = ojson_get_string(root, "error");
    SignInAnswer answer = {SignInOutcome::Unexpected, {}};
    try {
        // A refusal wins over a token in the same answer.
        if (error)
            answer = {SignInOutcome::Refused, error};
        else if (token)
            answer = {SignInOutcome::Accepted, token};
    } catch (const std::exception&) {
        answer = {SignInOutcome::Unreadable, {}};
    }
    ojson_free(root);
    return answer;
}

static std::string StringMember(ojson_value* node, const char* key) {
    const char* text = ojson_get_string(node, key);
    return text ? std::string(text) : std::string();
}

static AdEntry AdFromElement(ojson_value* element) {
    AdEntry ad;
    ad.id = AdIdFromNumber(ojson_get_number(element, "id", 0));
    ad.image_url = StringMember(element, "image_url");
    ad.link_url = StringMember(element, "link_url");
    ad.description = StringMember(element, "description");
    return ad;
}

static void FillFeed(ojson_value* root, AdFeed* feed) {
    feed->outcome = FeedOutcome::NoAds;
    ojson_value* ads = ojson_get(root, "ads");
    if (ads && ads->type == OJSON_ARRAY && ads->array.count > 0) {
        feed->outcome = FeedOutcome::WithAds;
        for (int32_t i = 0; i < ads->array.count; i++)
            feed->ads.push_back(AdFromElement(ads->array.items[i]));
        int32_t seconds =
            AdIdFromNumber(ojson_get_number(root, "frequency_seconds", kDefaultFrequencySeconds));
        if (seconds > 0) feed->frequencySeconds = seconds;
    }
}

// Out of memory, in the reader or while the ads are copied, reads as no feed at all, so
// the banner stays as it was; the tree is released on every path.
AdFeed ReadAdFeed(const std::string& body) noexcept {
    AdFeed feed;
    if (body.empty()) return feed;
    ojson_value* root = ojson_parse(body.c_str());
    if (!root) return feed;
    try {
        FillFeed(root, &feed);
    } catch (const std::exception&) {
        feed = AdFeed();
    }
    ojson_free(root);
    return feed;
}

int32_t AdIdFromNumber(double value) {
    double whole = std::trunc(value);
    if (!(whole >= static_cast<double>(INT32_MIN) && whole <= static_cast<double>(INT32_MAX)))
        return INT32_MIN;
    return static_cast<int32_t>(whole);
}

uint32_t RotationPeriodMs(int32_t seconds) {
    if (seconds <= 0) seconds = kDefaultFrequencySeconds;
    uint64_t ms = static_cast<uint64_t>(seconds) * kMillisecondsPerSecond;
    return ms > kTimerMaximumMs ? kTimerMaximumMs : static_cast<uint32_t>(ms);
}

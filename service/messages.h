#pragma once
// The messages exchanged with the account service: request bodies built byte for byte,
// and the reading of its answers. Plain values in and out; no platform calls.
#include <cstdint>
#include <string>
#include <vector>

#include "ads/ad_entry.h"

// The request bodies. Out of memory throws std::bad_alloc, and the caller sends nothing.
std::string SignInRequestBody(const std::string& email, const std::string& password);
// For ids of 1 or more; the event type goes in unescaped ("impression" or "click").
std::string AdEventBody(int32_t adId, const char* eventType);

enum class SignInOutcome { NoAnswer, Unreadable, Refused, Accepted, Unexpected };

struct SignInAnswer {
    SignInOutcome outcome;
    std::string text;  // the refusal's "error" text, or the accepted token
};

// Out of memory gives Unreadable, as when the reader itself runs out.
SignInAnswer ClassifySignInAnswer(const std::string& body) noexcept;

enum class FeedOutcome { NoFeed, NoAds, WithAds };

struct AdFeed {
    FeedOutcome outcome = FeedOutcome::NoFeed;
    std::vector<AdEntry> ads;
    int32_t frequencySeconds = 90;  // always 1 or more
};

// Out of memory gives NoFeed, as an empty answer does.
AdFeed ReadAdFeed(const std::string& body) noexcept;

// A JSON number as a 32-bit id: truncated toward zero; not finite or out of range
// gives INT32_MIN.
int32_t AdIdFromNumber(double value);
// The rotation period for a feed's "frequency_seconds", in milliseconds for SetTimer:
// clamped to the longest period the timer takes; 0 or less gives the default 90 s.
uint32_t RotationPeriodMs(int32_t seconds);

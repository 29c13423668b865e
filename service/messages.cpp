#include "service/messages.h"
// Placeholder until the service messages land.
std::string SignInRequestBody(const std::string&, const std::string&) { return std::string(); }
std::string AdEventBody(int32_t, const char*) { return std::string(); }
SignInAnswer ClassifySignInAnswer(const std::string&) { return {SignInOutcome::NoAnswer, {}}; }
AdFeed ReadAdFeed(const std::string&) { return AdFeed(); }
int32_t AdIdFromNumber(double) { return 0; }
uint32_t RotationPeriodMs(int32_t) { return 90000; }

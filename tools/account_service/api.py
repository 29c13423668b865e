"""The three JSON endpoints under /api and the ad feed they serve."""

import copy
import json
import threading

from messages import api_error, json_reply

DEMO_FREQUENCY_SECONDS = 10
DEMO_ADS = [
    {"id": 1, "image_url": "https://example.com/ads/coffee.png",
     "link_url": "https://example.com/coffee",
     "description": "Fresh single-origin coffee, roasted this week and delivered to your door."},
    {"id": 2, "image_url": "https://example.com/ads/bikes.png",
     "link_url": "https://example.com/bikes",
     "description": "Spring sale on city bikes: lights and a lock included with every frame."},
    {"id": 3, "image_url": "https://example.com/ads/courses.png",
     "link_url": "https://example.com/courses",
     "description": "Learn to cook in six evenings. Small classes, all ingredients provided."},
]
EVENT_TYPES = ("impression", "click")
MAX_AD_ID = 2**31 - 1
MAX_DEVICE_TEXT = 256
MAX_PLATFORM = 64


class AdFeed:
    """The members of the feed answer. Scripted tests replace them with arbitrary JSON values."""

    def __init__(self):
        self._lock = threading.Lock()
        self.restore()

    def restore(self):
        self.replace({"ads": DEMO_ADS, "frequency_seconds": DEMO_FREQUENCY_SECONDS})

    def replace(self, members):
        with self._lock:
            self._members = copy.deepcopy(members)

    def answer(self):
        with self._lock:
            return copy.deepcopy(self._members)

    def descriptions(self):
        """{id: description} of the well-formed ads on offer, for the dashboard."""
        ads = self.answer().get("ads")
        found = {}
        for ad in ads if isinstance(ads, list) else []:
            if isinstance(ad, dict) and type(ad.get("id")) is int and isinstance(ad.get("description"), str):
                found.setdefault(ad["id"], ad["description"])
        return found


def read_json_object(request):
    """(object, None) or (None, error text)."""
    try:
        text = request.body.decode("utf-8")
    except UnicodeDecodeError:
        return None, "The request is not valid UTF-8."
    try:
        # The client puts control characters of typed text into strings unescaped.
        value = json.loads(text, strict=False)
        json.dumps(value, ensure_ascii=False).encode("utf-8")  # rejects lone surrogates
    except (ValueError, RecursionError, UnicodeEncodeError):
        return None, "The request is not valid JSON."
    if not isinstance(value, dict):
        return None, "The request must be a JSON object."
    return value, None


def bearer_account(service, request):
    """(account id, None) or (None, 401 answer)."""
    header = request.header("Authorization") or ""
    scheme, _, token = header.strip().partition(" ")
    challenge = [("WWW-Authenticate", "Bearer")]
    if scheme.lower() != "bearer" or not token.strip():
        return None, api_error(401, "Sign in to continue.", challenge)
    account_id = service.store.account_for_token(token.strip())
    if account_id is None:
        return None, api_error(401, "Your session has ended. Sign in again.", challenge)
    return account_id, None


def sign_in(service, request):
    value, problem = read_json_object(request)
    if problem:
        return api_error(400, problem)
    email, password = value.get("email"), value.get("password")
    device_id, device_name = value.get("device_id", ""), value.get("device_name", "")
    if not isinstance(email, str) or not isinstance(password, str):
        return api_error(400, "Email and password are required.")
    if not isinstance(device_id, str) or not isinstance(device_name, str):
        return api_error(400, "The device must be given as text.")
    if not email.strip() or not password:
        return api_error(400, "Enter your email address and password.")
    account_id = service.store.check_password(email, password)
    if account_id is None:
        return api_error(401, "Wrong email or password.")
    token = service.store.issue_token(account_id, device_id[:MAX_DEVICE_TEXT],
                                      device_name[:MAX_DEVICE_TEXT])
    return json_reply(200, {"token": token})


def ads_feed(service, request):
    _, refusal = bearer_account(service, request)
    return refusal or json_reply(200, service.feed.answer())


def ad_event(service, request):
    account_id, refusal = bearer_account(service, request)
    if refusal:
        return refusal
    value, problem = read_json_object(request)
    if problem:
        return api_error(400, problem)
    ad_id, event_type, platform = value.get("ad_id"), value.get("event_type"), value.get("platform")
    if type(ad_id) is not int or not 1 <= ad_id <= MAX_AD_ID:
        return api_error(400, "ad_id must be a whole number from 1 to %d." % MAX_AD_ID)
    if event_type not in EVENT_TYPES:
        return api_error(400, "event_type must be \"impression\" or \"click\".")
    if not isinstance(platform, str) or not platform or len(platform) > MAX_PLATFORM:
        return api_error(400, "platform must be a short text.")
    service.store.record_event(account_id, ad_id, event_type, platform)
    return json_reply(200, {"ok": True})

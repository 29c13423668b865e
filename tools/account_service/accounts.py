"""Accounts, tokens and ad events, kept in SQLite."""

import hashlib
import hmac
import secrets
import sqlite3
import threading
import time

DEMO_EMAIL = "demo@orvane.test"
DEMO_PASSWORD = "orvane-demo"

SCRYPT_N, SCRYPT_R, SCRYPT_P, SCRYPT_LEN = 2**14, 8, 1, 32
MIN_PASSWORD = 8
MAX_PASSWORD = 1024
MAX_EMAIL = 254

SCHEMA = """
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    created REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
    token TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    device_id TEXT NOT NULL,
    device_name TEXT NOT NULL,
    created REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    ad_id INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    platform TEXT NOT NULL,
    time REAL NOT NULL
);
"""


def password_hash(password, salt):
    return hashlib.scrypt(password.encode("utf-8", "surrogatepass"), salt=salt, n=SCRYPT_N,
                          r=SCRYPT_R, p=SCRYPT_P, dklen=SCRYPT_LEN)


def normal_email(email):
    return email.strip().lower()


def email_problem(email):
    """The reason an address cannot be registered, or None."""
    if not email:
        return "Enter your email address."
    local, at, domain = email.rpartition("@")
    if (len(email) > MAX_EMAIL or not at or not local or "." not in domain.strip(".")
            or any(c.isspace() or ord(c) < 0x20 or c in "<>\"" for c in email)):
        return "Enter a valid email address."
    return None


def password_problem(password, confirmation):
    if len(password) < MIN_PASSWORD:
        return "Choose a password of at least %d characters." % MIN_PASSWORD
    if len(password) > MAX_PASSWORD:
        return "Choose a password of at most %d characters." % MAX_PASSWORD
    if password != confirmation:
        return "The two passwords differ."
    return None


class AccountStore:
    def __init__(self, path=":memory:"):
        self._lock = threading.Lock()
        self._db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self._db.executescript(SCHEMA)
        # Sign-in of an unknown address still costs one scrypt, so timing tells nothing.
        self._dummy_salt = secrets.token_bytes(16)
        self._dummy_hash = password_hash("", self._dummy_salt)
        if self._account_row(DEMO_EMAIL) is None:
            self.create_account(DEMO_EMAIL, DEMO_PASSWORD)

    def close(self):
        with self._lock:
            self._db.close()

    def _query(self, sql, args=()):
        with self._lock:
            return self._db.execute(sql, args).fetchall()

    def _account_row(self, email):
        rows = self._query("SELECT id, salt, hash FROM accounts WHERE email = ?",
                           (normal_email(email),))
        return rows[0] if rows else None

    def create_account(self, email, password):
        """Returns the new account's id, or None when the address is taken."""
        salt = secrets.token_bytes(16)
        digest = password_hash(password, salt)
        try:
            with self._lock:
                cursor = self._db.execute(
                    "INSERT INTO accounts (email, salt, hash, created) VALUES (?, ?, ?, ?)",
                    (normal_email(email), salt, digest, time.time()))
                return cursor.lastrowid
        except sqlite3.IntegrityError:
            return None

    def check_password(self, email, password):
        """Returns the account id when email and password match, else None."""
        row = self._account_row(email)
        salt, stored = (row[1], row[2]) if row else (self._dummy_salt, self._dummy_hash)
        matches = hmac.compare_digest(password_hash(password, salt), stored)
        return row[0] if row and matches else None

    def account_id(self, email):
        row = self._account_row(email)
        return row[0] if row else None

    def issue_token(self, account_id, device_id="", device_name=""):
        token = secrets.token_urlsafe(32)
        self._query("INSERT INTO tokens VALUES (?, ?, ?, ?, ?)",
                    (token, account_id, device_id, device_name, time.time()))
        return token

    def account_for_token(self, token):
        rows = self._query("SELECT account_id FROM tokens WHERE token = ?", (token,))
        return rows[0][0] if rows else None

    def record_event(self, account_id, ad_id, event_type, platform):
        self._query("INSERT INTO events (account_id, ad_id, event_type, platform, time) "
                    "VALUES (?, ?, ?, ?, ?)", (account_id, ad_id, event_type, platform, time.time()))

    def events(self):
        rows = self._query("SELECT accounts.email, ad_id, event_type, platform, time FROM events "
                           "JOIN accounts ON accounts.id = events.account_id ORDER BY events.id")
        keys = ("email", "ad_id", "event_type", "platform", "time")
        return [dict(zip(keys, row)) for row in rows]

    def clear_events(self):
        self._query("DELETE FROM events")

    def figures(self, account_id):
        """{ad_id: (impressions, clicks)} for one account."""
        rows = self._query(
            "SELECT ad_id, SUM(event_type = 'impression'), SUM(event_type = 'click') "
            "FROM events WHERE account_id = ? GROUP BY ad_id ORDER BY ad_id", (account_id,))
        return {ad_id: (impressions, clicks) for ad_id, impressions, clicks in rows}

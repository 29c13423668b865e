"""The web pages that the program opens in the user's browser."""

import html
import urllib.parse

from accounts import email_problem, password_problem
from messages import html_reply, page_error

MAX_FORM_FIELDS = 16

REGISTER_FORM = """<p>Create an account to sign in to OrvaneBrowser.</p>
{message}
<form method="post" action="/register.php">
<label>Email address <input type="email" name="email" value="{email}" required autocomplete="email"></label>
<label>Password (at least 8 characters) <input type="password" name="password" required autocomplete="new-password"></label>
<label>Password again <input type="password" name="confirm" required autocomplete="new-password"></label>
<button type="submit">Create account</button>
</form>
<p>By creating an account you accept the <a href="/terms.php">Terms of Service</a>
and the <a href="/privacy.php">Privacy Policy</a>.</p>
"""

SIGN_IN_FORM = """<p>Sign in to see how often your ads were shown and clicked.</p>
{message}
<form method="post" action="/dashboard.php">
<label>Email address <input type="email" name="email" value="{email}" required autocomplete="email"></label>
<label>Password <input type="password" name="password" required autocomplete="current-password"></label>
<button type="submit">Sign in</button>
</form>
<p>No account yet? <a href="/register.php">Create one</a>.</p>
"""

TERMS = """<p>These terms apply to your OrvaneBrowser account and to the sponsored texts shown in
the browser.</p>
<ol>
<li>You need an account to use the browser. Keep your password to yourself; you are responsible
for what happens under your account.</li>
<li>The browser shows sponsored texts. Showing them and your clicks on them are recorded against
your account and can be seen on your account dashboard.</li>
<li>Do not use the service to break the law or to harm others. We may close accounts that do.</li>
<li>The service is provided as it is, without warranty. We may change these terms; the current
version is always on this page.</li>
</ol>
<p><a href="/privacy.php">Privacy Policy</a></p>
"""

PRIVACY = """<p>This policy explains what the account service keeps about you.</p>
<ul>
<li><strong>Account:</strong> your email address and a salted hash of your password. The password
itself is never stored.</li>
<li><strong>Sign-ins:</strong> the sign-in tokens issued to your devices, with the device name the
browser reports.</li>
<li><strong>Sponsored texts:</strong> each time one is shown to you or clicked, with the time and the
platform.</li>
</ul>
<p>This data is used to run your account and to show you your figures on the dashboard. It is not
sold. Ask us to close your account and it is deleted.</p>
<p><a href="/terms.php">Terms of Service</a></p>
"""


def read_form(request):
    """(fields, None) or (None, error page)."""
    content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
    if content_type != "application/x-www-form-urlencoded":
        return None, page_error(415, "Send the form from the page.")
    try:
        pairs = urllib.parse.parse_qsl(request.body.decode("ascii"), keep_blank_values=True,
                                       errors="strict", max_num_fields=MAX_FORM_FIELDS)
    except (UnicodeDecodeError, ValueError):
        return None, page_error(400, "The form could not be read.")
    fields = {}
    for name, value in pairs:
        fields.setdefault(name, value)
    return fields, None


def message(css_class, text):
    return '<p class="%s">%s</p>' % (css_class, html.escape(text)) if text else ""


def register_page(status, email="", error=""):
    content = REGISTER_FORM.format(message=message("error", error), email=html.escape(email))
    return html_reply(status, "Create your account", content)


def register_get(service, request):
    return register_page(200)


def register_post(service, request):
    fields, refusal = read_form(request)
    if refusal:
        return refusal
    email = fields.get("email", "").strip()
    password = fields.get("password", "")
    problem = email_problem(email) or password_problem(password, fields.get("confirm", ""))
    if problem:
        return register_page(400, email, problem)
    if service.store.create_account(email, password) is None:
        return register_page(409, email, "An account with this email address already exists.")
    done = message("ok", "Your account %s is ready. You can now sign in with OrvaneBrowser." % email)
    return html_reply(200, "Account created", done)


def sign_in_page(status, email="", error=""):
    content = SIGN_IN_FORM.format(message=message("error", error), email=html.escape(email))
    return html_reply(status, "Your account", content)


def dashboard_get(service, request):
    return sign_in_page(200)


def figures_table(rows):
    if not rows:
        return "<p>No sponsored texts have been shown to this account yet.</p>"
    cells = "".join("<tr><td>%d</td><td>%s</td><td>%d</td><td>%d</td></tr>\n"
                    % (ad_id, html.escape(text), shown, clicked)
                    for ad_id, text, shown, clicked in rows)
    return ("<table>\n<tr><th>Ad</th><th>Text</th><th>Impressions</th><th>Clicks</th></tr>\n"
            + cells + "</table>")


def dashboard_post(service, request):
    fields, refusal = read_form(request)
    if refusal:
        return refusal
    email, password = fields.get("email", "").strip(), fields.get("password", "")
    account_id = service.store.check_password(email, password) if email and password else None
    if account_id is None:
        return sign_in_page(401, email, "Wrong email or password.")
    figures = service.store.figures(account_id)
    texts = service.feed.descriptions()
    rows = [(ad_id, texts.get(ad_id, "Ad %d" % ad_id), *figures.get(ad_id, (0, 0)))
            for ad_id in sorted(set(figures) | set(texts))]
    content = message("ok", "Signed in as %s." % email) + figures_table(rows)
    return html_reply(200, "Your ads", content)


def terms(service, request):
    return html_reply(200, "Terms of Service", TERMS)


def privacy(service, request):
    return html_reply(200, "Privacy Policy", PRIVACY)

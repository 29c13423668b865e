#pragma once
// Go: opens the address bar's text as an address, an https host, or a web search.
void NavigateToInput();

#pragma once

// The skin images register themselves under ":/Skin/" in every program that
// links tw_skins, directly or through one of our libraries.  TwInitSkins()
// registers them explicitly, for code that wants to be sure before its first
// image load; calling it more than once is harmless.
void TwInitSkins();

// The local page's script; the setup and settings views come here.
"use strict";

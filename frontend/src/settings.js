// Build-time settings shared with the program (see settings.env at the top of
// the repository; the build's environment may override them).
export const HELP_URL = __TALVERIN_HELP_URL__

#pragma once

namespace qy {

// What the libraries under the application print on their own: Qt's
// messages (the media player probing sound outputs and video decoders, among
// them), FFmpeg's log, and what C libraries print on standard error (the
// hardware decoders' drivers probed when a display is there). They tell a
// user nothing, so the terminal shows them only in verbose mode; a critical
// message always passes. Quillory's own log does not go through here and is
// not affected.
class BackEndMessages {
public:
    // Installed once, before the application object exists, so that its own
    // start-up messages are held back too.
    static void install(bool verbose);
    static void setVerbose(bool verbose);
};

} // namespace qy

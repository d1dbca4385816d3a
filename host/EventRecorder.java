// --record: the events a run applied, written as an events file that --events replays.
package host;

import java.io.BufferedWriter;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Writes one "FRAME EVENT ARGS" line for each event as it is applied, flushed whole, so a run that is killed
 * leaves every line before it. The file holds typed text as typed (text typed into a password field is
 * written as stars), and only its owner may read it.
 */
final class EventRecorder implements AutoCloseable {
    private final Path file;
    private final BufferedWriter out;

    private EventRecorder(Path file, BufferedWriter out) {
        this.file = file;
        this.out = out;
    }

    static EventRecorder create(Path file) throws IOException {
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null) Files.createDirectories(parent);
        Files.deleteIfExists(file);
        Files.createFile(file, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        BufferedWriter out = Files.newBufferedWriter(file, StandardCharsets.UTF_8, StandardOpenOption.WRITE,
                StandardOpenOption.TRUNCATE_EXISTING);
        EventRecorder recorder = new EventRecorder(file, out);
        recorder.write("# events played by game-run (FRAME EVENT ARGS); replay them with --events");
        return recorder;
    }

    void record(int frame, String event) {
        write(frame + " " + event);
    }


    private void write(String line) {
        try {
            out.write(line);
            out.newLine();
            out.flush();
        } catch (IOException e) {
            throw new IllegalStateException("cannot write the events to " + file + " (" + e.getMessage() + ")");
        }
    }

    @Override
    public void close() throws IOException {
        out.close();
    }
}

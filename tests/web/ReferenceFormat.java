// The reference implementation of ICU MessageFormat (Debian's icu4j), for
// wording.test.mjs to compare the page's words with: each line read is a
// message to format, each line written what it formats to.
//
// A line read: the language's tag, the message and each param as name,
// kind ('n' a number, 's' a string) and value, every field in base64 (of
// UTF-8), the fields apart by a space. A line written: the text in base64,
// or '!' and the reference's refusal, also in base64.
//
// java -cp /usr/share/java/icu4j.jar tests/web/ReferenceFormat.java
import com.ibm.icu.text.MessageFormat;
import com.ibm.icu.util.ULocale;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Base64;
import java.util.HashMap;
import java.util.Map;

public class ReferenceFormat {
  private static String decoded(String field) {
    return new String(Base64.getDecoder().decode(field), StandardCharsets.UTF_8);
  }

  private static String encoded(String text) {
    return Base64.getEncoder().encodeToString(text.getBytes(StandardCharsets.UTF_8));
  }

  private static String format(String[] fields) {
    MessageFormat message = new MessageFormat(decoded(fields[1]), ULocale.forLanguageTag(decoded(fields[0])));
    Map<String, Object> params = new HashMap<>();
    for (int i = 2; i + 2 < fields.length; i += 3) {
      String value = decoded(fields[i + 2]);
      params.put(decoded(fields[i]), decoded(fields[i + 1]).equals("n") ? (Object) Long.valueOf(value) : value);
    }
    if (message.usesNamedArguments()) return message.format(params);
    // A list pattern's {0} and {1}.
    Object[] numbered = new Object[params.size()];
    for (Map.Entry<String, Object> param : params.entrySet()) numbered[Integer.parseInt(param.getKey())] = param.getValue();
    return message.format(numbered);
  }

  public static void main(String[] args) throws Exception {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
    for (String line = in.readLine(); line != null; line = in.readLine()) {
      try {
        out.println(encoded(format(line.split(" ", -1))));
      } catch (RuntimeException refused) {
        out.println("!" + encoded(String.valueOf(refused.getMessage())));
      }
    }
    out.flush();
  }
}

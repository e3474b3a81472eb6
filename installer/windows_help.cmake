# The help page as installed on Windows: the sentences that tell a Linux user what to
# type say what a Windows user does instead. A sentence that is no longer there fails
# the build, so the two forms cannot drift apart unnoticed.
#   cmake -DIN=codelook.html -DOUT=stage/codelook.html -P windows_help.cmake
file(READ ${IN} page)
function(say_instead from to)
  string(FIND "${page}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "windows_help.cmake: ${IN} no longer says: ${from}")
  endif()
  string(REPLACE "${from}" "${to}" page "${page}")
  set(page "${page}" PARENT_SCOPE)
endfunction()
say_instead("<tt>cd /path/to/folder &amp;&amp; codelook</tt>"
  "a shortcut whose <b>Start in</b> folder is that folder, or <tt>cd /d C:\\path\\to\\folder</tt> and then <tt>codelook</tt> in a command prompt")
say_instead("<li>Right-click the window (outside the text fields), or press the Menu key or\nShift+F10, for <b>About Codelook</b>.</li>"
  "<li><b>About Codelook...</b> is in the window's system menu (click the icon at the\nleft of the title bar, or press Alt+Space).</li>")
file(WRITE ${OUT} "${page}")

"""Prints what Python's e-mail parser reads from a message file, as JSON: the decoded subject,
sender and recipient headers, the content types and the text of every leaf part."""
import json
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as source:
    message = BytesParser(policy=policy.default).parse(source)
parts = [{"type": part.get_content_type(), "charset": part.get_content_charset(), "text": part.get_content()}
         for part in message.walk() if not part.is_multipart()]
print(json.dumps({
    "subject": str(message["subject"]),
    "from": str(message["from"]),
    "to": str(message["to"]),
    "type": message.get_content_type(),
    "defects": len(message.defects),
    "parts": parts,
}))
